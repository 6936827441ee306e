// The numeric value rule on arbitrary text. A result is a number of the named width or an
// overflow with value 0; blanks, tabs and line feeds anywhere change nothing; the 16-bit reading
// is the 32-bit one when it fits; and plain decimal and &H numbers give their exact value,
// checked against a reference computed here with integers only.

#include "config/numericvalue.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

using config::NumericWidth;

bool fits(qint64 value, NumericWidth width)
{
    return width == NumericWidth::Int16
               ? value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max()
               : value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

// [sign] up to 12 digits [. up to 6 digits], rounded half to even; nullopt for other texts.
std::optional<qint64> decimalReference(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    qint64 whole = 0;
    int wholeDigits = 0;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        if (++wholeDigits > 12)
            return std::nullopt;
        whole = whole * 10 + (text[i++].unicode() - '0');
    }
    if (wholeDigits == 0)
        return std::nullopt;
    qint64 fraction = 0;
    int fractionDigits = 0;
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && text[i].unicode() >= '0' && text[i].unicode() <= '9') {
            if (++fractionDigits > 6)
                return std::nullopt;
            fraction = fraction * 10 + (text[i++].unicode() - '0');
        }
    }
    if (i != text.size())
        return std::nullopt;
    qint64 scale = 1;
    for (int k = 0; k < fractionDigits; ++k)
        scale *= 10;
    qint64 rounded = whole;
    if (2 * fraction > scale || (2 * fraction == scale && whole % 2 == 1))
        ++rounded;
    return negative ? -rounded : rounded;
}

// &H followed by up to 8 hex digits and nothing else.
std::optional<qint64> hexReference(const QString &text)
{
    if (text.size() < 3 || text.size() > 10 || text[0] != QLatin1Char('&') ||
        (text[1] != QLatin1Char('H') && text[1] != QLatin1Char('h')))
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = 2; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

void checkReference(const QString &text, std::optional<qint64> expected)
{
    if (!expected)
        return;
    for (NumericWidth width : {NumericWidth::Int16, NumericWidth::Int32}) {
        const config::NumericValue got = config::numericValue(text, width);
        if (fits(*expected, width) ? (got.overflow || got.value != *expected) : !got.overflow)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte places blanks; the rest is the text.
    if (size < 1)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const config::NumericValue wide = config::numericValue(text, NumericWidth::Int32);
    const config::NumericValue narrow = config::numericValue(text, NumericWidth::Int16);
    for (const auto &[result, width] :
         {std::pair{wide, NumericWidth::Int32}, std::pair{narrow, NumericWidth::Int16}}) {
        if (result.overflow ? result.value != 0 : !fits(result.value, width))
            std::abort();
    }
    if (!wide.overflow) {
        const bool narrowFits = fits(wide.value, NumericWidth::Int16);
        if (narrowFits ? (narrow.overflow || narrow.value != wide.value) : !narrow.overflow)
            std::abort();
    } else if (!narrow.overflow) {
        std::abort();
    }

    // The same text with blanks, tabs and line feeds put between its characters.
    static const QChar blanks[] = {QLatin1Char(' '), QLatin1Char('\t'), QLatin1Char('\n')};
    QString spaced;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if ((data[0] >> (i % 8)) & 1)
            spaced.append(blanks[(i + data[0]) % 3]);
        spaced.append(text[i]);
    }
    if (data[0] & 0x80)
        spaced.append(QLatin1Char('\t'));
    const config::NumericValue spacedWide = config::numericValue(spaced, NumericWidth::Int32);
    if (spacedWide.overflow != wide.overflow || spacedWide.value != wide.value)
        std::abort();

    checkReference(text, decimalReference(text));
    checkReference(text, hexReference(text));
    return 0;
}
