#pragma once

// The addresses scripts/rig.sh gives an outcome, as the echo engines take them (network order),
// for the tests of both platforms.
#include <QtEndian>

namespace rigaddress {

inline quint32 address(quint8 a, quint8 b, quint8 c, quint8 d)
{
    return qToBigEndian(quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | d);
}

// Outcomes the rig gives (see scripts/rig.sh).
inline const quint32 Answering = address(127, 0, 0, 1);
inline const quint32 Silent = address(127, 0, 0, 7);
inline const quint32 Unreachable = address(127, 0, 0, 250);
// The rig's namespace holds only the loopback device: nothing else has a route.
inline const quint32 NoRoute = address(198, 18, 5, 5);

// 127.0.1.0 onwards answer; 127.0.0.2 to .200 are silent.
inline quint32 answering(int index)
{
    return qToBigEndian(0x7f000100u + quint32(index));
}

inline quint32 silent(int index)
{
    return address(127, 0, 0, quint8(2 + index % 199));
}

} // namespace rigaddress
