#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace probe {

// Reads a device's address text the way the classic inet_addr() does (dotted IPv4, each part decimal,
// octal with a leading 0 or hex with 0x, fewer than four parts allowed). Returns the address in network
// byte order, or nullopt for text that is no address and for the two values a probe never sends to:
// 255.255.255.255 (inet_addr's error value) and 0.0.0.0.
std::optional<quint32> inetAddr(const QString &text);

} // namespace probe
