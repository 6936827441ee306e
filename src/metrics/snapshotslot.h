#pragma once

#include "metricssnapshot.h"

#include <QMutex>
#include <memory>

namespace metrics {

// The hand-over of snapshots from the GUI thread to the server thread: publishing swaps a
// pointer under a lock, so neither side ever waits for the other's work.
class SnapshotSlot
{
public:
    struct Current
    {
        std::shared_ptr<const MetricsSnapshot> snapshot; // null before the first publish
        quint64 generation = 0;                          // grows with every publish
    };

    void publish(std::shared_ptr<const MetricsSnapshot> snapshot);
    Current current() const;

private:
    mutable QMutex m_mutex;
    Current m_current;
};

} // namespace metrics
