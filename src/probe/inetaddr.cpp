#include "probe/inetaddr.h"

#include <QtEndian>

namespace probe {

namespace {

// White space as the C library's isspace() knows it in the "C" locale.
bool isBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int digitValue(char16_t c, int base)
{
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    return value < base ? value : -1;
}

} // namespace

std::optional<quint32> inetAddr(const QString &text)
{
    // Read here rather than by the C library's inet_addr(), so that every platform reads a device's
    // address the same way; the grammar is the classic one, to the letter. Non-ASCII characters are
    // never part of an address, and an embedded NUL would let the C grammar stop at a prefix.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f || c.unicode() == 0)
            return std::nullopt;
    }
    const qsizetype size = text.size();
    qsizetype at = 0;
    quint32 leading = 0; // the parts before the last, one byte each from the top
    int parts = 0;
    for (;;) {
        if (at >= size || !(text[at] >= u'0' && text[at] <= u'9'))
            return std::nullopt;
        // As C numbers: 0x hex (only if a hex digit follows), a leading 0 octal, else decimal.
        int base = 10;
        if (text[at] == u'0') {
            base = 8;
            if (at + 2 < size && (text[at + 1] == u'x' || text[at + 1] == u'X') &&
                digitValue(text[at + 2].unicode(), 16) >= 0) {
                base = 16;
                at += 2;
            }
        }
        quint64 value = 0;
        for (int digit; at < size && (digit = digitValue(text[at].unicode(), base)) >= 0; ++at) {
            value = value * quint64(base) + quint64(digit);
            if (value > 0xffffffffu)
                return std::nullopt;
        }
        if (at < size && text[at] == u'.') {
            // a.b.c.d, a.b.c (c fills 16 bits), a.b (b fills 24 bits), a (32 bits).
            if (parts == 3 || value > 0xff)
                return std::nullopt;
            leading |= quint32(value) << (24 - 8 * parts);
            ++parts;
            ++at;
            continue;
        }
        // The classic reader stops at white space and ignores what follows.
        if (at < size && !isBlank(text[at].unicode()))
            return std::nullopt;
        static constexpr quint32 LastPartMax[4] = {0xffffffffu, 0xffffffu, 0xffffu, 0xffu};
        if (value > LastPartMax[parts])
            return std::nullopt;
        const quint32 address = leading | quint32(value);
        // inet_addr's error value, and the address no probe sends to.
        if (address == 0xffffffffu || address == 0)
            return std::nullopt;
        return qToBigEndian(address);
    }
}

} // namespace probe
