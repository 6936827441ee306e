#include "notify/smtpsession_p.h"

namespace notify::detail {

// libcurl is built with Schannel and without a CA bundle: the certificates are Windows' own store,
// which an administrator manages with the system's tools.
void useSystemTrustStore(CURL *curl)
{
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
}

} // namespace notify::detail
