#pragma once

#include <QString>

namespace config {

// True when the text holds exactly one "@" and the part after it holds a ".". Nothing else is
// checked: blanks, an empty local part and a "." right after the "@" or at the end all pass.
bool isValidEmailAddress(const QString &text);

} // namespace config
