#pragma once

#include "databaseresult.h"
#include "devicetable.h"
#include "queryrow.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <functional>

namespace inventory {

// Builds a device table from the device query's rows, one row at a time, so that a load stops at
// the first failing row with the entries filled before it.
//
// A row is taken when its Address contains "."; its UDP_Port must convert to a 16-bit integer
// (the value is not kept), Name must not be Null and MachNo must convert to a 16-bit integer.
// LastSeen is the clock's time, except for a device the previous table held with the same Address
// and MachNo: it keeps its LastSeen (the n-th such device of the new table takes the n-th one of
// the old). At most 32,767 devices fit; the next accepted row fails with "Overflow".
class DeviceTableBuilder
{
public:
    using Clock = std::function<QDateTime()>;

    DeviceTableBuilder(const DeviceTable &previous, Clock clock);

    // Finds the columns Address, Name, UDP_Port and MachNo regardless of case.
    DatabaseResult setColumns(const QList<QueryColumn> &columns);
    DatabaseResult addRow(const QueryRow &row);

    // The entries filled so far.
    const DeviceTable &table() const { return m_table; }

    // All rows of a finished query in one step: the table and the first failure, if any.
    static DatabaseResult build(const QList<QueryColumn> &columns, const QList<QueryRow> &rows,
                                const DeviceTable &previous, const Clock &clock, DeviceTable *table);

private:
    struct Key
    {
        QString address;
        qint16 machNo;
        bool operator==(const Key &other) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.address, key.machNo); }

    // Pairs previous entries by key from here on, counting those the rows so far have taken.
    void indexPrevious(qsizetype rowsTaken);

    Clock m_clock;
    DeviceTable m_table;
    QList<DeviceEntry> m_previous;
    // Every row so far had the key of the previous table's entry at its position.
    bool m_inOrder = true;
    QHash<Key, QList<QDateTime>> m_previousLastSeen;
    QHash<Key, int> m_taken;
    int m_address = -1;
    int m_name = -1;
    int m_udpPort = -1;
    int m_machNo = -1;
    QList<QueryColumn> m_columns;
};

} // namespace inventory
