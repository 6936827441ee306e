#include "snapshotslot.h"

namespace metrics {

void SnapshotSlot::publish(std::shared_ptr<const MetricsSnapshot> snapshot)
{
    std::shared_ptr<const MetricsSnapshot> previous;
    {
        QMutexLocker lock(&m_mutex);
        previous = std::exchange(m_current.snapshot, std::move(snapshot));
        ++m_current.generation;
    }
    // The old snapshot may be the last reference to tens of thousands of devices: it is freed
    // outside the lock, so a scrape never waits for that.
}

SnapshotSlot::Current SnapshotSlot::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_current;
}

} // namespace metrics
