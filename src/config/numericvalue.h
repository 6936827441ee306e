#pragma once

#include "config/errornumbers.h"

#include <QString>

namespace config {

enum class NumericWidth { Int16, Int32 };

struct NumericValue
{
    qint64 value = 0;      // 0 when the number overflows
    bool overflow = false; // the rounded number does not fit the width the reader named
};

// The leading number of a text: blanks, tabs and line feeds skipped anywhere; optional sign,
// digits with "." as decimal point, optional exponent; &H / &O prefixes; rounded half to even.
// A text that does not begin with a number gives 0. The decimal digits are taken exactly (no
// binary floating point), so only a true half rounds to even.
// &H and &O numbers are unsigned and take no sign: "&HFFFF" is 65535 and overflows 16 bits
// rather than wrapping to -1 ("&H7FFF" is the largest 16-bit one).
NumericValue numericValue(const QString &text, NumericWidth width);

// Error number and description of the overflow failure.
inline constexpr int OverflowErrorNumber = errors::Overflow;
QString overflowDescription();

} // namespace config
