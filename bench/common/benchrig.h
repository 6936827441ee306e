#pragma once

// The rigs the sweep benchmarks run in, and the devices each offers: scripts/rig.sh (loopback only),
// scripts/routed-rig.sh (devices behind a router) and scripts/onlink-rig.sh (one flat subnet).
// Targets of a benchmark are silent and answering devices interleaved evenly in table order.
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <arpa/inet.h>
#include <optional>

namespace benchrig {

enum class Kind { Loopback, Routed, OnLink };

// The rig this process runs in, from what the rig scripts put into the environment.
inline std::optional<Kind> current()
{
    if (qgetenv("TELVAR_RIG") != "1")
        return std::nullopt;
    const QByteArray kind = qgetenv("TELVAR_RIG_KIND");
    if (kind == "routed")
        return Kind::Routed;
    if (kind == "onlink")
        return Kind::OnLink;
    return Kind::Loopback;
}

inline const char *name(Kind kind)
{
    switch (kind) {
    case Kind::Routed:
        return "routed";
    case Kind::OnLink:
        return "on-link";
    case Kind::Loopback:
        break;
    }
    return "loopback";
}

inline QString dotted(quint32 hostOrder)
{
    in_addr a{htonl(hostOrder)};
    return QString::fromLatin1(inet_ntoa(a));
}

// Silent devices: loopback 127.1/16 (prepare() drops echoes there), routed 198.19.128.0 onwards
// (dropped behind the router, or blackholed by it), on-link 198.18.32.3 onwards (nobody there).
inline QString silent(Kind kind, int k)
{
    switch (kind) {
    case Kind::Routed:
        return dotted(0xc6138000u + quint32(k));
    case Kind::OnLink:
        return dotted(0xc6122003u + quint32(k));
    case Kind::Loopback:
        break;
    }
    return QStringLiteral("127.1.%1.%2").arg(k / 250).arg(k % 250 + 1);
}

// Answering devices: loopback 127.0.1.0 onwards, routed 198.19.0.1 onwards, on-link 198.18.48.0
// onwards (the peer's).
inline QString answering(Kind kind, int k)
{
    switch (kind) {
    case Kind::Routed:
        return dotted(0xc6130001u + quint32(k));
    case Kind::OnLink:
        return dotted(0xc6123000u + quint32(k));
    case Kind::Loopback:
        break;
    }
    return QStringLiteral("127.0.%1.%2").arg(1 + k / 250).arg(k % 250 + 1);
}

inline int maxSilent(Kind kind)
{
    return kind == Kind::OnLink ? 4093 : 32768;
}

inline int maxAnswering(Kind kind)
{
    // On-link: the last address of the peer's range is the subnet's broadcast address.
    return kind == Kind::OnLink ? 4095 : 32767;
}

// `silentCount` silent devices spread evenly among `answeringCount` answering ones.
inline QStringList targets(Kind kind, int silentCount, int answeringCount)
{
    QStringList list;
    const int n = silentCount + answeringCount;
    int s = 0;
    for (int i = 0; i < n; ++i) {
        // Device i is silent when it brings the silent share of the first i + 1 devices up by one.
        const bool isSilent = qint64(i + 1) * silentCount / n > qint64(i) * silentCount / n;
        list << (isSilent ? silent(kind, s++) : answering(kind, i - s));
    }
    return list;
}

inline bool isSilentIndex(int i, int silentCount, int n)
{
    return qint64(i + 1) * silentCount / n > qint64(i) * silentCount / n;
}

// Makes the rig's silent devices silent where the rig script does not already.
inline bool prepare(Kind kind)
{
    if (kind != Kind::Loopback)
        return true;
    return QProcess::execute(QStringLiteral("nft"),
                             {QStringLiteral("add"), QStringLiteral("rule"), QStringLiteral("ip"),
                              QStringLiteral("rig"), QStringLiteral("input"), QStringLiteral("ip"),
                              QStringLiteral("daddr"), QStringLiteral("127.1.0.0/16"), QStringLiteral("icmp"),
                              QStringLiteral("type"), QStringLiteral("echo-request"),
                              QStringLiteral("drop")}) == 0;
}

// The host's neighbour table (one for every namespace), as the rigs with veth pairs pass it on.
struct NeighbourStats
{
    qint64 entries = 0;
    qint64 tableFulls = 0;
};

inline int neighbourCapacity()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("RIG_HOST_GC_THRESH3", &ok);
    return ok ? value : 1024;
}

inline std::optional<NeighbourStats> neighbourStats()
{
    const QString path = qEnvironmentVariable("RIG_HOST_ARP_STAT");
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QList<QByteArray> header = lines.value(0).simplified().split(' ');
    const qsizetype entries = header.indexOf("entries");
    const qsizetype fulls = header.indexOf("table_fulls");
    if (entries < 0 || fulls < 0)
        return std::nullopt;
    NeighbourStats stats;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() <= std::max(entries, fulls))
            continue;
        bool ok = false;
        stats.entries = fields.at(entries).toLongLong(&ok, 16);
        stats.tableFulls += fields.at(fulls).toLongLong(&ok, 16);
    }
    return stats;
}

} // namespace benchrig
