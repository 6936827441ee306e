#pragma once

#include "monitor/devicestate.h"
#include "monitor/quietschedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace monitor {

class DeviceStates;

// Decides which failure lines of a cycle may be mailed. A device's line is held back while the
// device has not yet been silent for FailCycles sweeps in a row (unless its outage was mailed
// already), while it is muted or acknowledged, and every line is held back during quiet hours.
// It reads the device states and never keeps a state of its own beyond its settings.
class AlertGate
{
public:
    struct Result
    {
        QString report;            // the lines that may go out, each with its CR LF
        QList<DeviceKey> heldBack; // devices whose line was taken out
        bool quiet = false;        // quiet hours: no failure report and no all-clear
    };

    explicit AlertGate(DeviceStates &states);

    void setFailCycles(int cycles);
    int failCycles() const { return m_failCycles; }
    void setQuietHours(const QuietSchedule &schedule);

    // Whether the device may be named in a failure report (quiet hours aside).
    bool mayReport(const DeviceState &state) const;
    // Ends the mutes that are over, then filters `report` (failure lines with CR LF). Lines that
    // belong to no known device pass unchanged.
    Result apply(const QString &report, const QDateTime &now);

private:
    DeviceStates &m_states;
    int m_failCycles = 1;
    QuietSchedule m_quietHours;
};

} // namespace monitor
