#pragma once

// The host's neighbour (ARP) table as the rigs with veth pairs pass it on: its size and its
// statistics, which only the host's own namespace shows (see scripts/rig-namespaces.sh).
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <optional>

namespace neighbourtable {

struct Stats
{
    qint64 entries = 0;    // in the table now, over every namespace of the host
    qint64 tableFulls = 0; // new entries refused since boot because the table was full
};

inline int capacity()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("RIG_HOST_GC_THRESH3", &ok);
    return ok ? value : -1;
}

// Read from /proc/net/stat/arp_cache of the host: a header, then one line of hex counters per CPU;
// entries is the table's (the same on every line), table_fulls is counted per CPU.
inline std::optional<Stats> read()
{
    QFile file(qEnvironmentVariable("RIG_HOST_ARP_STAT"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> header = lines.first().simplified().split(' ');
    const qsizetype entriesColumn = header.indexOf("entries");
    const qsizetype fullsColumn = header.indexOf("table_fulls");
    if (entriesColumn < 0 || fullsColumn < 0)
        return std::nullopt;
    Stats stats;
    bool any = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() <= std::max(entriesColumn, fullsColumn))
            continue;
        bool ok = false;
        stats.entries = fields.at(entriesColumn).toLongLong(&ok, 16);
        stats.tableFulls += fields.at(fullsColumn).toLongLong(&ok, 16);
        any = any || ok;
    }
    return any ? std::optional<Stats>(stats) : std::nullopt;
}

} // namespace neighbourtable
