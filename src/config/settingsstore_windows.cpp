#include "config/settingsstore_p.h"

namespace config::settings::detail {

namespace {

// HKEY_CURRENT_USER\Software\<title>\<section> for the user, HKEY_LOCAL_MACHINE\Software\... for the
// machine-wide defaults the installer writes: where Windows programs keep their settings.
Location key(const char *root, const QString &title, const QString &section)
{
    return {QLatin1String(root) + QLatin1String("\\Software\\") + title + QLatin1Char('\\') + section,
            QSettings::NativeFormat};
}

} // namespace

QList<Location> readLocations(const QString &title, const QString &section)
{
    return {key("HKEY_CURRENT_USER", title, section), key("HKEY_LOCAL_MACHINE", title, section)};
}

std::optional<Location> writeLocation(const QString &title, const QString &section)
{
    return key("HKEY_CURRENT_USER", title, section);
}

} // namespace config::settings::detail
