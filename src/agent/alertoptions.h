#pragma once

#include "config/settingtable.h"

#include <QString>

namespace monitor {
class AlertGate;
class DeviceStates;
class ScanCycle;
} // namespace monitor
namespace probe {
class DeviceSweep;
}

namespace agent {

// How far the agent goes to make its alerts trustworthy. The defaults keep the mails as they
// always were, except that a failed alert waits a day in the outbox instead of being dropped.
struct AlertOptions
{
    // More echoes before a device counts as silent.
    int confirmEchoes = config::setting::ConfirmEchoes.defaultInteger();
    // Mail an all-clear when a reported device answers again.
    bool recoveryNotification = config::setting::RecoveryNotification.defaultInteger() == 1;
    // How long a failed alert is tried again (0: never).
    int outboxHours = config::setting::OutboxHours.defaultInteger();
    // Silent cycles in a row before a failure report names a device.
    int failCycles = config::setting::FailCycles.defaultInteger();
    // The quiet hours as written; read by the alert gate.
    QString quietHours;
    // Device lines a failure mail's body lists at most before the rest goes as an attached file
    // (0: all of them in the body).
    int stormThreshold = config::setting::StormThreshold.defaultInteger();
    // Silent devices of one /24 that have the path to it traced; 0: no outage summary.
    int outageGroupSize = 0;

    // ConfirmEchoes, RecoveryNotification, OutboxHours, FailCycles, QuietHours, the outage summary
    // (OutageSummary, OutageGroupSize) and StormThreshold from the Options settings; a value out of
    // its range counts as not set.
    static AlertOptions read();
};

// Gives the sweep, the device states, the alert gate and the cycle what the options ask of them.
// Returns the part of the quiet hours that could not be read (they are then taken as empty), or
// the empty text.
QString applyAlertOptions(const AlertOptions &options, probe::DeviceSweep &sweep,
                          monitor::DeviceStates &states, monitor::AlertGate &gate, monitor::ScanCycle &cycle);

} // namespace agent
