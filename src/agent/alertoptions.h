#pragma once

#include "config/settingtable.h"

namespace monitor {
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

    // ConfirmEchoes, RecoveryNotification and OutboxHours from the Options settings; a value out
    // of its range counts as not set.
    static AlertOptions read();
};

// Gives the sweep, the device states and the cycle what the options ask of them.
void applyAlertOptions(const AlertOptions &options, probe::DeviceSweep &sweep, monitor::DeviceStates &states,
                       monitor::ScanCycle &cycle);

} // namespace agent
