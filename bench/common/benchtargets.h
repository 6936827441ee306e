#pragma once

#include <QString>
#include <QStringList>

// The loopback targets the sweep benchmarks probe: every tenth one silent (the run scripts put
// those into the rig's set of silent addresses), in the order the benchmarks list them.
namespace benchtargets {

inline bool isSilentIndex(int i)
{
    return i % 10 == 9;
}

// Silent devices live in 127.1/16, answering ones in 127.0.1.0 onwards: both ranges answer unless
// the rig's set of silent addresses holds them.
inline QString silentAddress(int k)
{
    return QStringLiteral("127.1.%1.%2").arg(k / 250).arg(k % 250 + 1);
}

inline QString answeringAddress(int k)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + k / 250).arg(k % 250 + 1);
}

inline QStringList addresses(int n)
{
    QStringList list;
    int silent = 0;
    int answering = 0;
    for (int i = 0; i < n; ++i)
        list << (isSilentIndex(i) ? silentAddress(silent++) : answeringAddress(answering++));
    return list;
}

inline int silentCount(int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += isSilentIndex(i) ? 1 : 0;
    return count;
}

// The silent ones among the first n, blank-separated, for the rig's RIG_SILENT.
inline QString silentList(int n)
{
    QStringList list;
    for (int k = 0; k < silentCount(n); ++k)
        list << silentAddress(k);
    return list.join(QLatin1Char(' '));
}

} // namespace benchtargets
