#pragma once

#include "jet4/database.h"

#include <QList>
#include <QString>

#include <optional>

namespace jet4 {

// One row of table Connections; std::nullopt = Null.
struct ConnectionRow
{
    std::optional<qint64> id;
    std::optional<QString> address;
    std::optional<QString> name;
    std::optional<qint64> udpPort;
};

// One row of table TimeRecorders; std::nullopt = Null.
struct RecorderRow
{
    std::optional<qint64> id;
    std::optional<qint64> machNo;
    std::optional<qint64> conId;
};

struct DeviceDatabaseOptions
{
    // Column types: UDP_Port is Long by default (ports above 32767 do not fit an Integer);
    // MachNo is Integer by default, Long lets a fixture hold values outside 16 bits.
    ColumnType udpPortType = ColumnType::Long;
    ColumnType machNoType = ColumnType::Integer;
    QString password;
    QDateTime created; // invalid = time of writing
};

struct DeviceList
{
    QList<ConnectionRow> connections;
    QList<RecorderRow> recorders;
};

// The device tables Connections(ID Long, Address Text(50), Name Text(50), UDP_Port) and
// TimeRecorders(ID Long, MachNo, ConID Long), in that order. The result may be edited (a table
// removed, a column renamed) to build broken fixtures.
Database deviceDatabase(const QList<ConnectionRow> &connections, const QList<RecorderRow> &recorders,
                        const DeviceDatabaseOptions &options = {});

// count devices with consecutive IPv4 addresses from firstAddress (host byte order), for i = 1..count:
// connection ID i, Address firstAddress + i - 1, Name "Device <i>", UDP_Port udpPort; recorder ID i,
// MachNo i % 32767 + 1, ConID i. The caller keeps firstAddress + count within the IPv4 range.
DeviceList generatedDevices(int count, quint32 firstAddress, qint64 udpPort = 5005);

} // namespace jet4
