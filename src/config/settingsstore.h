#pragma once

#include <QString>
#include <QVariant>

// Settings store. On Linux the values live at the top level ([General]) of the INI file
// <XDG_CONFIG_HOME or ~/.config>/<title>/<section>.ini; a read falls back to the same file under
// each folder of XDG_CONFIG_DIRS (default /etc/xdg) only when the user's file lacks the value.
// On Windows they are values of the registry key HKEY_CURRENT_USER\Software\<title>\<section>,
// and HKEY_LOCAL_MACHINE\Software\<title>\<section> (the installer's) fills in the same way.
// The store is opened and closed within every call; nothing is cached between calls.
namespace config::settings {

// Reads one text value. Only text values count (a list, a typed @Variant or a byte array gives the
// default); the whole stored text must be at most 1023 bytes in UTF-8, and it is then cut at its
// first NUL. Otherwise, and on any failure, the default's text (30 -> "30") is returned.
QString readSetting(const QString &title, const QString &section, const QString &name,
                    const QVariant &defaultValue);

// Writes one text value to the user's file (Unicode kept); an empty text is stored as empty and
// reads back as empty, not as missing. Failures are silent.
void writeSetting(const QString &title, const QString &section, const QString &name, const QString &value);

} // namespace config::settings
