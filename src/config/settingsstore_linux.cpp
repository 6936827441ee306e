#include "config/settingsstore_p.h"

#include <QDir>
#include <QSettings>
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

// The machine-wide copies, in the order of XDG_CONFIG_DIRS (default /etc/xdg).
QStringList systemFiles(const QString &title, const QString &section)
{
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    dirs.removeAll(home);
    QStringList files;
    for (const QString &dir : std::as_const(dirs))
        files.append(QDir(dir).filePath(relativeFile(title, section)));
    return files;
}

} // namespace

std::optional<QVariant> readStored(const QString &title, const QString &section, const QString &name)
{
    // The user's file wins; the machine-wide files only fill in values the user file lacks.
    QStringList files = systemFiles(title, section);
    const QString user = userFile(title, section);
    if (!user.isEmpty())
        files.prepend(user);
    for (const QString &file : std::as_const(files)) {
        QSettings settings(file, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return std::nullopt;
        if (settings.contains(name))
            return settings.value(name);
    }
    return std::nullopt;
}

void writeStored(const QString &title, const QString &section, const QString &name, const QString &value)
{
    const QString file = userFile(title, section);
    if (file.isEmpty())
        return;
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    settings.setValue(name, value);
    settings.sync();
}

} // namespace config::settings::detail
