/*
 * Builds the paths of the INI files that the settings store reads and writes. Reading and writing
 * both take the user's file from userFile(), so a written value is the first one found by the next
 * read. An empty path from userFile() means there is no user folder: reading goes on with the
 * machine-wide files, and writing has no target.
 */
#include "config/settingsstore_p.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

namespace config::settings::detail {

namespace {

QString relativeFile(const QString &title, const QString &section)
{
    return title + QLatin1Char('/') + section + QLatin1String(".ini");
}

QString userFile(const QString &title, const QString &section)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (home.isEmpty())
        return {};
    return QDir(home).filePath(relativeFile(title, section));
}

} // namespace

QList<Location> readLocations(const QString &title, const QString &section)
{
    QList<Location> locations;
    const QString user = userFile(title, section);
    if (!user.isEmpty())
        locations.append({user, QSettings::IniFormat});
    // The machine-wide copies, in the order of XDG_CONFIG_DIRS (default /etc/xdg).
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // standardLocations() lists the writable folder too; left in, it would have the user's file
    // looked at twice.
    dirs.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    for (const QString &dir : std::as_const(dirs))
        locations.append({QDir(dir).filePath(relativeFile(title, section)), QSettings::IniFormat});
    return locations;
}

std::optional<Location> writeLocation(const QString &title, const QString &section)
{
    const QString file = userFile(title, section);
    if (file.isEmpty())
        return std::nullopt;
    return Location{file, QSettings::IniFormat};
}

} // namespace config::settings::detail
