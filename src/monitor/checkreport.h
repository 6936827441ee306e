#pragma once

#include "monitor/checkrange.h"
#include "monitor/outagegroup.h"
#include "probe/devicesweep.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace monitor {

// The output of the check mode in the monitoring plugins' format: a status line with the silent
// devices and the performance data, then the device log lines as long text.
struct CheckReport
{
    enum Status { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

    Status status = Unknown;
    QString text; // every line ends with a line break

    // The report of one complete sweep. `held`: devices muted or acknowledged, told after the
    // silent ones when there are any; they count as silent or answering as they are. `outages`:
    // the outage summary's traced subnets; the status line names every break in a path
    // ("; unreachable: 198.18.12.0/24 (250 silent), the path ends after 198.18.0.5 (hop 3)"), or
    // that this machine's own network appears to be down. Unreachable devices still count as
    // silent for the thresholds.
    static CheckReport fromSweep(const std::vector<probe::DeviceSweep::Outcome> &outcomes,
                                 const QStringList &logLines, const CheckRange &warning,
                                 const CheckRange &critical, int held = 0,
                                 const QList<OutageGroup> &outages = {});
    static CheckReport unknown(const QString &reason);

    // Text from the device database made safe for the plugin format: "|" would start the
    // performance data and a line break would end the status line, so "|" becomes "/" and
    // control characters become spaces.
    static QString sanitized(const QString &text);
};

} // namespace monitor
