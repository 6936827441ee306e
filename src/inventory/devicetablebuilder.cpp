#include "devicetablebuilder.h"

#include "databaseerrors.h"
#include "fieldconversion.h"

#include <limits>
#include <utility>

namespace inventory {

DeviceTableBuilder::DeviceTableBuilder(const DeviceTable &previous, Clock clock)
    : m_clock(std::move(clock)), m_previous(previous.Devices)
{}

void DeviceTableBuilder::indexPrevious(qsizetype rowsTaken)
{
    m_inOrder = false;
    for (const DeviceEntry &entry : std::as_const(m_previous))
        m_previousLastSeen[Key{entry.Address, entry.MachNo}].append(entry.LastSeen);
    // The rows so far matched the previous table's first entries one by one, so each of those
    // entries has been taken.
    for (qsizetype i = 0; i < rowsTaken; ++i) {
        const DeviceEntry &entry = m_previous.at(i);
        ++m_taken[Key{entry.Address, entry.MachNo}];
    }
}

DatabaseResult DeviceTableBuilder::setColumns(const QList<QueryColumn> &columns)
{
    m_columns = columns;
    auto find = [&columns](QStringView name) {
        for (int i = 0; i < columns.size(); ++i) {
            if (columns.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    };
    m_address = find(u"address");
    m_udpPort = find(u"UDP_Port");
    m_name = find(u"Name");
    m_machNo = find(u"MachNo");
    if (m_address < 0 || m_udpPort < 0 || m_name < 0 || m_machNo < 0)
        return DatabaseResult::failure(errors::ItemNotFound, errors::itemNotFound());
    return DatabaseResult::success();
}

DatabaseResult DeviceTableBuilder::addRow(const QueryRow &row)
{
    if (row.size() != m_columns.size() || m_address < 0)
        return DatabaseResult::failure(errors::ItemNotFound, errors::itemNotFound());

    const QueryField &address = row.at(m_address);
    if (address.isNull || !address.text.contains('.'))
        return DatabaseResult::success();

    // The fields are taken in this order, so the first failing one decides the error.
    DeviceEntry entry;
    DatabaseResult result = toText(address, &entry.Address);
    qint16 udpPort = 0;
    if (result.ok)
        result = toInteger16(row.at(m_udpPort), m_columns.at(m_udpPort).type, &udpPort);
    if (result.ok)
        result = toText(row.at(m_name), &entry.Name);
    if (result.ok)
        result = toInteger16(row.at(m_machNo), m_columns.at(m_machNo).type, &entry.MachNo);
    if (!result.ok)
        return result;

    // The table cannot count past 32,767 devices; the entry that would be the next one fails.
    if (m_table.Devices.size() >= std::numeric_limits<qint16>::max())
        return DatabaseResult::failure(errors::Overflow, errors::overflow());

    // Most loads list the devices of the previous one in the same order: while they do, the n-th
    // row takes the n-th entry's time, which is what the pairing by key gives, without building
    // an index of the whole previous table (tens of milliseconds for a large one).
    const qsizetype index = m_table.Devices.size();
    if (m_inOrder) {
        if (index < m_previous.size() && m_previous.at(index).MachNo == entry.MachNo &&
            m_previous.at(index).Address == entry.Address) {
            entry.LastSeen = m_previous.at(index).LastSeen;
            m_table.Devices.append(std::move(entry));
            return DatabaseResult::success();
        }
        indexPrevious(index);
    }

    const Key key{entry.Address, entry.MachNo};
    const auto previous = m_previousLastSeen.constFind(key);
    int &taken = m_taken[key];
    if (previous != m_previousLastSeen.constEnd() && taken < previous->size())
        entry.LastSeen = previous->at(taken);
    else
        entry.LastSeen = m_clock();
    ++taken;

    m_table.Devices.append(std::move(entry));
    return DatabaseResult::success();
}

DatabaseResult DeviceTableBuilder::build(const QList<QueryColumn> &columns, const QList<QueryRow> &rows,
                                         const DeviceTable &previous, const Clock &clock, DeviceTable *table)
{
    DeviceTableBuilder builder(previous, clock);
    DatabaseResult result = builder.setColumns(columns);
    for (qsizetype i = 0; result.ok && i < rows.size(); ++i)
        result = builder.addRow(rows.at(i));
    *table = builder.table();
    return result;
}

} // namespace inventory
