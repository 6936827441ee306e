#include "probe/inetaddr.h"

#include <arpa/inet.h>

namespace probe {

std::optional<quint32> inetAddr(const QString &text)
{
    // Non-Latin-1 characters can never be part of an address; refuse them before the conversion turns
    // them into '?' (which inet_aton would reject anyway) or, worse, into digits.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const QByteArray latin1 = text.toLatin1();
    // An embedded NUL would let inet_aton read only a prefix of the text.
    if (latin1.contains('\0'))
        return std::nullopt;
    const in_addr_t address = inet_addr(latin1.constData());
    if (address == INADDR_NONE || address == 0)
        return std::nullopt;
    return quint32(address);
}

} // namespace probe
