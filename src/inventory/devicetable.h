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

// The device table every sweep probes. DeviceCount always equals the entries actually filled,
// also after a failed load, so no reader can run past the end of Devices.
struct DeviceTable
{
    QList<DeviceEntry> Devices;
    qint16 DeviceCount = 0;
};

} // namespace inventory
