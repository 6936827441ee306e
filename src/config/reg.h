#pragma once

#include <QString>
#include <QVariant>

// Settings store. On Linux the values live at the top level of the INI file
// <XDG config home>/<title>/<section>.ini (falling back to the same file under /etc/xdg for
// reads); on Windows under HKLM\Software\<title>\<section> in the 32-bit registry view.
namespace Reg {

// Reads one text value. Only text values count; the value is cut at its first NUL and must be at
// most 1023 bytes (UTF-8), otherwise, and on any failure, the default's text is returned.
QString ReadSetting(const QString &title, const QString &section, const QString &name,
                    const QVariant &defaultValue);

// Writes one text value; an empty text is stored as empty and reads back as empty. Failures are
// silent.
void WriteSetting(const QString &title, const QString &section, const QString &name, const QString &value);

} // namespace Reg
