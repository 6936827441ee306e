#include "jet4/devicedatabase.h"

namespace jet4 {

namespace {

template <typename T> Value cell(const std::optional<T> &v)
{
    if (!v)
        return std::monostate{};
    return Value(*v);
}

QString dotted(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

} // namespace

Database deviceDatabase(const QList<ConnectionRow> &connections, const QList<RecorderRow> &recorders,
                        const DeviceDatabaseOptions &options)
{
    Table conn;
    conn.name = QStringLiteral("Connections");
    conn.columns = {{QStringLiteral("ID"), ColumnType::Long},
                    {QStringLiteral("Address"), ColumnType::Text, 50},
                    {QStringLiteral("Name"), ColumnType::Text, 50},
                    {QStringLiteral("UDP_Port"), options.udpPortType}};
    conn.rows.reserve(connections.size());
    for (const ConnectionRow &c : connections)
        conn.rows.append({cell(c.id), cell(c.address), cell(c.name), cell(c.udpPort)});

    Table rec;
    rec.name = QStringLiteral("TimeRecorders");
    rec.columns = {{QStringLiteral("ID"), ColumnType::Long},
                   {QStringLiteral("MachNo"), options.machNoType},
                   {QStringLiteral("ConID"), ColumnType::Long}};
    rec.rows.reserve(recorders.size());
    for (const RecorderRow &r : recorders)
        rec.rows.append({cell(r.id), cell(r.machNo), cell(r.conId)});

    Database db;
    db.tables = {conn, rec};
    db.password = options.password;
    db.created = options.created;
    return db;
}

DeviceList generatedDevices(int count, quint32 firstAddress, qint64 udpPort)
{
    DeviceList list;
    list.connections.reserve(count);
    list.recorders.reserve(count);
    for (int i = 1; i <= count; ++i) {
        list.connections.append(
            {qint64(i), dotted(firstAddress + quint32(i - 1)), QStringLiteral("Device %1").arg(i), udpPort});
        list.recorders.append({qint64(i), qint64(i % 32767 + 1), qint64(i)});
    }
    return list;
}

} // namespace jet4
