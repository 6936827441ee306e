/*
 * Groups a sweep's silent devices by /24 and words the result for the failure report. Grouping
 * leaves each group's trace empty; the text functions read the trace set on the group by then and
 * treat a group without one as not traced. When no device and no router answered, one line
 * replaces the lines per subnet.
 */
#include "monitor/outagegroup.h"

#include "probe/inetaddr.h"

#include <QHostAddress>
#include <QMap>
#include <QtEndian>

#include <algorithm>

namespace monitor {

namespace {

QString addressText(quint32 hostOrder)
{
    return QHostAddress(hostOrder).toString();
}

bool nothingAnswered(const OutageGroup &group)
{
    // An untraced group gives false: without a trace nothing is known about the routers on its
    // path.
    return group.trace && !group.trace->reached && group.trace->lastHop == 0;
}

} // namespace

QString OutageGroup::networkText() const
{
    return addressText(network) + QStringLiteral("/24");
}

QList<OutageGroup> OutageGroup::find(const std::vector<probe::DeviceSweep::Outcome> &outcomes, int groupSize)
{
    // QMap iterates in key order, which puts the groups in address order.
    QMap<quint32, OutageGroup> subnets;
    for (const probe::DeviceSweep::Outcome &outcome : outcomes) {
        const std::optional<quint32> address = probe::inetAddr(outcome.address);
        if (!address)
            continue;
        // The address comes in network byte order; the /24 mask and the group's fields need host
        // order.
        const quint32 host = qFromBigEndian<quint32>(*address);
        OutageGroup &group = subnets[networkOf(host)];
        group.network = networkOf(host);
        ++group.devices;
        if (outcome.answered)
            continue;
        // The first silent device in table order stands for the subnet.
        if (group.silent++ == 0)
            group.traced = host;
    }
    QList<OutageGroup> groups;
    for (const OutageGroup &group : std::as_const(subnets)) {
        // At least one silent device is required even for a group size of 0 or less, so a subnet
        // that answers completely is never listed.
        if (group.silent >= std::max(1, groupSize))
            groups.append(group);
    }
    return groups;
}

QString pathEndText(const OutageGroup &group)
{
    if (!group.trace)
        return QStringLiteral("the path was not traced");
    const probe::PathTrace &trace = *group.trace;
    const QString hop = QString::number(trace.lastHop);
    if (trace.reached)
        return QStringLiteral("the path reaches %1 (hop %2)")
            .arg(addressText(qFromBigEndian<quint32>(trace.target)), hop);
    if (trace.lastHop == 0)
        return QStringLiteral("the path ends after this machine (hop 0)");
    return QStringLiteral("the path ends after %1 (hop %2)")
        .arg(addressText(qFromBigEndian<quint32>(trace.lastHopAddress)), hop);
}

namespace {
// outageLines() writes this text and isOwnNetworkDown() recognises the line by it, so sharing it
// keeps the two in step.
const QString OwnNetworkDown = QStringLiteral("Outage: this machine's own network appears to be down");
} // namespace

bool isOwnNetworkDown(const QStringList &outageLines)
{
    return outageLines.size() == 1 && outageLines.first().startsWith(OwnNetworkDown);
}

QStringList outageLines(const QList<OutageGroup> &groups, bool anyAnswered, int devices)
{
    QStringList lines;
    if (groups.isEmpty())
        return lines;
    // One group that is untraced, or whose path has a hop that answered, is enough to get the
    // lines per subnet instead.
    if (!anyAnswered && std::all_of(groups.cbegin(), groups.cend(), nothingAnswered)) {
        lines << OwnNetworkDown +
                     QStringLiteral(" - none of %1 devices and no router on the path to %2 subnets answers")
                         .arg(devices)
                         .arg(groups.size());
        return lines;
    }
    for (const OutageGroup &group : groups) {
        lines << QStringLiteral("Outage: %1 - %2 of %3 devices silent; %4")
                     .arg(group.networkText())
                     .arg(group.silent)
                     .arg(group.devices)
                     .arg(pathEndText(group));
    }
    return lines;
}

} // namespace monitor
