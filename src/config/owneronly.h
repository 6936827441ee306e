#pragma once

#include <QString>

namespace config {

// Makes a file or folder this program created accessible to the account it runs as, and to no
// one else: what the agent keeps about the site (mail waiting to go, the outage history) is
// nobody else's to read.
//
// Linux: mode 0600 for a file, 0700 for a folder. Windows: a protected access list (nothing
// inherited from the parents) with one entry, full control for the current user; for a folder
// that entry is inherited by everything created in it. False with `error` set when the system
// refused.
bool restrictToOwner(const QString &path, bool folder, QString *error = nullptr);

} // namespace config
