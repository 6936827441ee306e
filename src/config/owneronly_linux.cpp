/*
 * Sets owner-only permissions through Qt, replacing the whole mode so that group and other bits
 * are dropped.
 */
#include "config/owneronly.h"

#include <QFile>

namespace config {

bool restrictToOwner(const QString &path, bool folder, QString *error)
{
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Without the execute bit the owner could not enter the folder.
    if (folder)
        permissions |= QFileDevice::ExeOwner;
    QFile file(path);
    if (file.setPermissions(permissions))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace config
