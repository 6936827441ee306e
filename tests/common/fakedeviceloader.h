#pragma once

#include "inventory/deviceloader.h"
#include "probe/sweepclock.h"

#include <QTimer>

#include <utility>

namespace fakes {

// Stands in for the reader process. Replaces the table with `rows` from the event loop. LastSeen
// of a device the old table held (same Address and MachNo) is carried over; new devices start at
// the load time.
class FakeDeviceLoader : public inventory::DeviceLoader
{
    Q_OBJECT
public:
    FakeDeviceLoader(inventory::DeviceTable &table, probe::SweepClock clock)
        : m_table(table), m_clock(std::move(clock))
    {}

    QList<inventory::DeviceEntry> rows;
    bool result = true;
    bool hold = false; // when set, the load only ends on release()
    int loadCount = 0;

    void load() override
    {
        ++loadCount;
        m_loading = true;
        if (!hold)
            QTimer::singleShot(0, this, &FakeDeviceLoader::release);
    }
    bool isLoading() const override { return m_loading; }

    void release()
    {
        inventory::DeviceTable fresh;
        const QDateTime now = m_clock();
        for (inventory::DeviceEntry entry : std::as_const(rows)) {
            entry.LastSeen = now;
            for (const inventory::DeviceEntry &old : std::as_const(m_table.Devices)) {
                if (old.Address == entry.Address && old.MachNo == entry.MachNo)
                    entry.LastSeen = old.LastSeen;
            }
            fresh.Devices.append(entry);
        }
        m_table = fresh;
        m_loading = false;
        if (!result)
            emit errorRaised(3001, QStringLiteral("load failed"));
        emit finished(result);
    }

private:
    inventory::DeviceTable &m_table;
    probe::SweepClock m_clock;
    bool m_loading = false;
};

} // namespace fakes
