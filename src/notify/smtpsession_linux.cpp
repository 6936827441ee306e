#include "notify/smtpsession_p.h"

namespace notify::detail {

// libcurl is built against the distribution's CA bundle, which is the system's trust store.
void useSystemTrustStore(CURL *) {}

} // namespace notify::detail
