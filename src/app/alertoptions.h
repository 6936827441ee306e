#pragma once

namespace monitor {
class DeviceStates;
class ScanCycle;
} // namespace monitor
namespace probe {
class DeviceSweep;
}

namespace app {

// How far the agent goes to make its alerts trustworthy. The defaults keep the mails as they
// always were, except that a failed alert waits a day in the outbox instead of being dropped.
struct AlertOptions
{
    int confirmEchoes = 0;             // more echoes before a device counts as silent (0-5)
    bool recoveryNotification = false; // mail an all-clear when a reported device answers again
    int outboxHours = 24;              // how long a failed alert is tried again (0-168, 0 = never)

    // ConfirmEchoes, RecoveryNotification and OutboxHours from the Options settings; a value out
    // of its range counts as not set.
    static AlertOptions read();
};

// Gives the sweep, the device states and the cycle what the options ask of them.
void applyAlertOptions(const AlertOptions &options, probe::DeviceSweep &sweep, monitor::DeviceStates &states,
                       monitor::ScanCycle &cycle);

} // namespace app
