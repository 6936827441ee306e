#pragma once

#include "monitor/devicestate.h"

#include <QString>

namespace monitor {

// A device's status as the Devices view and the device window show it: the status word, for a
// silent device not yet reported the silent cycles so far against FailCycles ("Silent (2 of 3)"),
// for a silent device behind a break in its path "Unreachable" and where the path ends
// ("Unreachable (2 of 3), the path ends after 198.18.0.5 (hop 3)"), then its mute and acknowledgement ("muted
// until 18:00", "acknowledged by ops").
QString deviceStatusText(const DeviceState &device, int failCycles);

// Who set the device's mute and acknowledgement, when, until when and why; empty for neither.
QString deviceHoldText(const DeviceState &device);

} // namespace monitor
