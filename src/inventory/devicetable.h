#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace inventory {

// One monitored device (a time recorder and the connection it uses).
struct DeviceEntry
{
    QString Address;
    QString Name;
    qint16 MachNo = 0;
    QDateTime LastSeen;
};

// The device table every sweep probes. A load fills at most 32,767 entries (device indexes are
// 16-bit); after a failed one Devices holds the entries filled before the failure.
struct DeviceTable
{
    QList<DeviceEntry> Devices;
};

} // namespace inventory
