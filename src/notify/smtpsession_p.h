#pragma once

#include <curl/curl.h>

// How an SMTP session finds the certificates of the system's trust store differs by platform;
// each platform's file (smtpsession_<platform>.cpp) defines this.
namespace notify::detail {

// Points curl at the system's trust store, for a session that was given no CA file of its own.
void useSystemTrustStore(CURL *curl);

} // namespace notify::detail
