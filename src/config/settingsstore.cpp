#include "config/settingsstore.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace config::settings {

namespace {

// The registry key's value buffer holds 1024 bytes including the terminating zero.
constexpr qsizetype MaxValueBytes = 1023;

// Title and section become path (or key) components; anything that could step outside the
// agent's own key is treated like a key that cannot be opened.
bool isSafeComponent(const QString &component)
{
    return !component.isEmpty() && component != QLatin1String(".") && component != QLatin1String("..") &&
           !component.contains(QLatin1Char('/')) && !component.contains(QLatin1Char('\\')) &&
           !component.contains(QChar(0));
}

// Applies the read rule to what the store returned: text only, the whole stored text within the
// buffer, then cut at the first NUL. Returns false when the default must stand.
bool textFromStored(const QVariant &stored, QString *text)
{
    if (stored.typeId() != QMetaType::QString)
        return false;
    QString value = stored.toString();
    if (value.toUtf8().size() > MaxValueBytes)
        return false;
    const qsizetype nul = value.indexOf(QChar(0));
    if (nul >= 0)
        value.truncate(nul);
    *text = value;
    return true;
}

#ifndef Q_OS_WIN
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
#endif

} // namespace

QString readSetting(const QString &title, const QString &section, const QString &name,
                    const QVariant &defaultValue)
{
    const QString fallback = defaultValue.toString();
    if (!isSafeComponent(title) || !isSafeComponent(section) || name.isEmpty())
        return fallback;
#ifdef Q_OS_WIN
    QSettings settings(QLatin1String("HKEY_LOCAL_MACHINE\\Software\\") + title + QLatin1Char('\\') + section,
                       QSettings::Registry32Format);
    if (settings.status() != QSettings::NoError || !settings.contains(name))
        return fallback;
    QString text;
    return textFromStored(settings.value(name), &text) ? text : fallback;
#else
    // The user's file wins; the machine-wide files only fill in values the user file lacks.
    QStringList files = systemFiles(title, section);
    const QString user = userFile(title, section);
    if (!user.isEmpty())
        files.prepend(user);
    for (const QString &file : std::as_const(files)) {
        QSettings settings(file, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return fallback;
        if (!settings.contains(name))
            continue;
        QString text;
        return textFromStored(settings.value(name), &text) ? text : fallback;
    }
    return fallback;
#endif
}

void writeSetting(const QString &title, const QString &section, const QString &name, const QString &value)
{
    if (!isSafeComponent(title) || !isSafeComponent(section) || name.isEmpty())
        return;
    // A null text would be stored as "no value"; the empty text must read back as empty.
    const QString stored = value.isNull() ? QString(QLatin1String("")) : value;
#ifdef Q_OS_WIN
    QSettings settings(QLatin1String("HKEY_LOCAL_MACHINE\\Software\\") + title + QLatin1Char('\\') + section,
                       QSettings::Registry32Format);
#else
    const QString file = userFile(title, section);
    if (file.isEmpty())
        return;
    QSettings settings(file, QSettings::IniFormat);
#endif
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    settings.setValue(name, stored);
    settings.sync();
}

} // namespace config::settings
