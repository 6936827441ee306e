#include "config/settingsstore.h"

#include "config/settingsstore_p.h"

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

// The stored value of name: the first place that has one wins; nothing when none has it or a place
// cannot be read.
std::optional<QVariant> readStored(const QString &title, const QString &section, const QString &name)
{
    for (const detail::Location &location : detail::readLocations(title, section)) {
        const QSettings settings(location.path, location.format);
        if (settings.status() != QSettings::NoError)
            return std::nullopt;
        if (settings.contains(name))
            return settings.value(name);
    }
    return std::nullopt;
}

// Stores value in the user's place; failures are silent.
void writeStored(const QString &title, const QString &section, const QString &name, const QString &value)
{
    const std::optional<detail::Location> location = detail::writeLocation(title, section);
    if (!location)
        return;
    QSettings settings(location->path, location->format);
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    settings.setValue(name, value);
    settings.sync();
}

} // namespace

QString readSetting(const QString &title, const QString &section, const QString &name,
                    const QVariant &defaultValue)
{
    const QString fallback = defaultValue.toString();
    if (!isSafeComponent(title) || !isSafeComponent(section) || name.isEmpty())
        return fallback;
    const std::optional<QVariant> stored = readStored(title, section, name);
    QString text;
    return stored && textFromStored(*stored, &text) ? text : fallback;
}

void writeSetting(const QString &title, const QString &section, const QString &name, const QString &value)
{
    if (!isSafeComponent(title) || !isSafeComponent(section) || name.isEmpty())
        return;
    // A null text would be stored as "no value"; the empty text must read back as empty.
    writeStored(title, section, name, value.isNull() ? QString(QLatin1String("")) : value);
}

} // namespace config::settings
