/*
 * Turns the number at the start of a text into an integer of 16 or 32 bits. The entry function
 * wraps the text in a Cursor and chooses a reader by the prefix: radix digits accumulate directly,
 * while decimals are collected as digits plus a power of ten and then rounded. Both readers take
 * characters until one no longer fits, so trailing text is ignored, and both end in the same range
 * check, which turns a number too large for the width into an overflow result.
 */
#include "config/numericvalue.h"

#include <limits>

namespace config {

namespace {

// Exponents beyond this only decide between "zero" and "overflow", so they are clamped while
// being read instead of being allowed to wrap.
constexpr qint64 ExponentCap = 1000000;

// Reads the text with blanks, tabs and line feeds removed, one character at a time.
class Cursor
{
public:
    explicit Cursor(const QString &text)
    {
        m_text.reserve(text.size());
        for (const QChar c : text) {
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
                m_text.append(c);
        }
    }
    // Past the end this gives a null QChar, which matches no digit, sign or prefix, so the reading
    // loops stop without a length check of their own.
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar();
    }
    void advance(qsizetype count = 1) { m_pos += count; }

private:
    QString m_text;
    qsizetype m_pos = 0;
};

// Accepts ASCII digits alone, unlike QChar::isDigit(), because callers subtract '0' or narrow the
// character to a char.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Gives the digit's value, or -1 for a character outside the radix, which ends the number: '8' is
// 8 in radix 16 but -1 in radix 8.
int radixDigit(QChar c, int radix)
{
    int digit = -1;
    if (isDigit(c))
        digit = c.unicode() - '0';
    else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        digit = c.unicode() - 'a' + 10;
    else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        digit = c.unicode() - 'A' + 10;
    return digit >= 0 && digit < radix ? digit : -1;
}

NumericValue fitted(bool negative, quint64 magnitude, bool tooBig, NumericWidth width)
{
    const qint64 max = width == NumericWidth::Int16 ? std::numeric_limits<qint16>::max()
                                                    : std::numeric_limits<qint32>::max();
    // The negative side reaches one further: for Int16 the limit is 32767, or 32768 with a minus
    // sign, so -32768 fits and 32768 overflows.
    const quint64 limit = static_cast<quint64>(max) + (negative ? 1 : 0);
    if (tooBig || magnitude > limit)
        return {0, true};
    const qint64 value = static_cast<qint64>(magnitude);
    return {negative ? -value : value, false};
}

// Reads digits up to the first one outside the radix. With no digit at all, as in "&H", the
// magnitude stays 0 and the result is 0 without overflow.
NumericValue readRadix(Cursor &cursor, int radix, NumericWidth width)
{
    quint64 magnitude = 0;
    bool tooBig = false;
    for (int digit = radixDigit(cursor.peek(), radix); digit >= 0; digit = radixDigit(cursor.peek(), radix)) {
        // Below this bound, multiplying by 16 and adding a digit cannot wrap 64 bits. Once it is
        // passed the magnitude stays put, so the remaining digits are consumed and the number
        // still counts as too big.
        if (magnitude > (std::numeric_limits<quint64>::max() >> 4))
            tooBig = true;
        else
            magnitude = magnitude * static_cast<quint64>(radix) + static_cast<quint64>(digit);
        cursor.advance();
    }
    return fitted(false, magnitude, tooBig, width);
}

NumericValue readDecimal(Cursor &cursor, NumericWidth width)
{
    bool negative = false;
    if (cursor.peek() == QLatin1Char('+') || cursor.peek() == QLatin1Char('-')) {
        negative = cursor.peek() == QLatin1Char('-');
        cursor.advance();
    }

    // The number is kept exactly: its significant digits and the power of ten of the last one.
    QByteArray digits;
    qint64 scale = 0;
    bool sawDigit = false;
    for (; isDigit(cursor.peek()); cursor.advance()) {
        sawDigit = true;
        // Leading zeros are left out, so the count of digits later tells the size of the number.
        if (!digits.isEmpty() || cursor.peek() != QLatin1Char('0'))
            digits.append(char(cursor.peek().unicode()));
    }
    if (cursor.peek() == QLatin1Char('.')) {
        cursor.advance();
        for (; isDigit(cursor.peek()); cursor.advance()) {
            sawDigit = true;
            if (!digits.isEmpty() || cursor.peek() != QLatin1Char('0'))
                digits.append(char(cursor.peek().unicode()));
            // Counts every decimal place, including zeros that are not stored: "0.05" gives digits
            // "5" and scale -2.
            --scale;
        }
    }
    if (!sawDigit)
        return {};

    if (cursor.peek() == QLatin1Char('E') || cursor.peek() == QLatin1Char('e')) {
        qsizetype ahead = 1;
        bool expNegative = false;
        if (cursor.peek(ahead) == QLatin1Char('+') || cursor.peek(ahead) == QLatin1Char('-')) {
            expNegative = cursor.peek(ahead) == QLatin1Char('-');
            ++ahead;
        }
        // "1E" or "1E+" without digits: the exponent does not fit, reading stops before it.
        if (isDigit(cursor.peek(ahead))) {
            cursor.advance(ahead);
            qint64 exponent = 0;
            // Capping at each step keeps the next multiplication by ten small, however many
            // exponent digits follow.
            for (; isDigit(cursor.peek()); cursor.advance())
                exponent = std::min(ExponentCap, exponent * 10 + (cursor.peek().unicode() - '0'));
            scale += expNegative ? -exponent : exponent;
        }
    }

    // All digits were zeros. Returning here keeps "0E99" at 0; the length check below would call
    // it an overflow.
    if (digits.isEmpty())
        return {};

    // Split into the whole part and the first dropped digit (plus whether anything follows it).
    const qint64 wholeDigits = static_cast<qint64>(digits.size()) + scale;
    // The first stored digit is not zero, so 20 whole digits mean at least 10^19, beyond either
    // width. Up to 19 digits fit a quint64, so the loop below cannot wrap.
    if (wholeDigits > 19)
        return {0, true};
    quint64 whole = 0;
    // Positions past the stored digits are the zeros the exponent adds: "15" with 4 whole digits
    // becomes 1500.
    for (qint64 i = 0; i < wholeDigits; ++i)
        whole = whole * 10 + static_cast<quint64>(i < digits.size() ? digits.at(i) - '0' : 0);

    // With wholeDigits < 0 every digit lies below the first decimal place: less than a half.
    int firstDropped = 0;
    bool restNonZero = false;
    if (wholeDigits >= 0 && wholeDigits < digits.size()) {
        firstDropped = digits.at(wholeDigits) - '0';
        for (qsizetype i = wholeDigits + 1; i < digits.size(); ++i)
            restNonZero = restNonZero || digits.at(i) != '0';
    }
    // An exact half goes up only from an odd whole part: "2.5" stays 2, "3.5" becomes 4, and
    // "2.51" becomes 3 because something follows the 5.
    const bool roundUp = firstDropped > 5 || (firstDropped == 5 && (restNonZero || (whole & 1)));
    bool tooBig = false;
    if (roundUp) {
        if (whole == std::numeric_limits<quint64>::max())
            tooBig = true;
        else
            ++whole;
    }
    return fitted(negative && whole != 0, whole, tooBig, width);
}

} // namespace

// The prefix letter may be in either case. An ampersand followed by anything else gives 0, and a
// sign before the ampersand leads to the decimal reader, which finds no digit and gives 0 too.
NumericValue numericValue(const QString &text, NumericWidth width)
{
    Cursor cursor(text);
    if (cursor.peek() == QLatin1Char('&')) {
        const QChar kind = cursor.peek(1).toUpper();
        if (kind == QLatin1Char('H') || kind == QLatin1Char('O')) {
            cursor.advance(2);
            return readRadix(cursor, kind == QLatin1Char('H') ? 16 : 8, width);
        }
        return {};
    }
    return readDecimal(cursor, width);
}

QString overflowDescription()
{
    return QStringLiteral("Overflow");
}

} // namespace config
