#pragma once

#include <QString>

namespace config {

// The service's data folder, %ProgramData%\TelvarDeviceMonitoring: made on demand, with a
// protected access list (nothing inherited from ProgramData, whose Users may create and read)
// that gives full control to the Administrators, SYSTEM and the account the service runs as.
//
// ProgramData lets any user make a folder there first; one that neither the Administrators,
// SYSTEM nor this account owns is refused, never taken over. Returns the folder's path (with
// '/' separators), or an empty string with `error` set.
QString prepareServiceFolder(QString *error);

} // namespace config
