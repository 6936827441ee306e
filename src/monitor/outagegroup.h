#pragma once

#include "probe/devicesweep.h"
#include "probe/pathtrace.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace monitor {

// A /24 in which many devices were silent in one sweep, and where the path to one of them ends.
struct OutageGroup
{
    quint32 network = 0; // host order: the subnet's first address
    int devices = 0;     // devices of the sweep in the subnet
    int silent = 0;
    quint32 traced = 0; // host order: the silent device whose path was traced
    // None: not traced (the tracer could not run, or more subnets than one trace follows).
    std::optional<probe::PathTrace> trace;

    QString networkText() const;
    // The path was traced and ends before the traced device: its silent devices are unreachable.
    bool behindBreak() const { return trace && !trace->reached; }

    // The subnets of `outcomes` with at least `groupSize` silent devices, in address order. A
    // device whose address cannot be read belongs to none.
    static QList<OutageGroup> find(const std::vector<probe::DeviceSweep::Outcome> &outcomes, int groupSize);
    // The /24 of an address in host order.
    static quint32 networkOf(quint32 hostOrder) { return hostOrder & 0xFFFFFF00U; }
};

// "the path ends after 198.18.0.5 (hop 3)"; "the path ends after this machine (hop 0)" when not
// even the first hop answered; "the path reaches 198.18.12.7 (hop 4)" when the traced device
// answered; "the path was not traced".
QString pathEndText(const OutageGroup &group);

// The lines a failure report begins with: one per group ("Outage: 198.18.12.0/24 - 250 of 254
// devices silent; the path ends after 198.18.0.5 (hop 3)"), or the one line that this machine's
// own network appears to be down, when no device answered (`anyAnswered` false) and no router on
// the path to any group answered either. Empty for no groups.
QStringList outageLines(const QList<OutageGroup> &groups, bool anyAnswered, int devices);
// The lines say that this machine's own network appears to be down.
bool isOwnNetworkDown(const QStringList &outageLines);

} // namespace monitor

Q_DECLARE_METATYPE(monitor::OutageGroup)
