/*
 * Carries the alert settings from the configuration to the objects that act on them. read()
 * collects them into one value, and applyAlertOptions() passes them to the sweep, the states, the
 * gate and the cycle. The outbox hours and the storm threshold are not passed on here.
 */
#include "agent/alertoptions.h"

#include "config/settingtable.h"
#include "monitor/alertgate.h"
#include "monitor/allclear.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "probe/devicesweep.h"

#include <QLocale>

namespace agent {

AlertOptions AlertOptions::read()
{
    AlertOptions options;
    options.confirmEchoes = config::readInteger(config::setting::ConfirmEchoes);
    options.recoveryNotification = config::readInteger(config::setting::RecoveryNotification) == 1;
    options.outboxHours = config::readInteger(config::setting::OutboxHours);
    options.failCycles = config::readInteger(config::setting::FailCycles);
    options.quietHours = config::readText(config::setting::QuietHours);
    options.stormThreshold = config::readInteger(config::setting::StormThreshold);
    // The group size doubles as the switch: with OutageSummary at 0 and a group size of 5 it stays
    // 0, so no summary is made.
    if (config::readInteger(config::setting::OutageSummary) == 1)
        options.outageGroupSize = config::readInteger(config::setting::OutageGroupSize);
    return options;
}

QString applyAlertOptions(const AlertOptions &options, probe::DeviceSweep &sweep,
                          monitor::DeviceStates &states, monitor::AlertGate &gate, monitor::ScanCycle &cycle)
{
    sweep.setConfirmEchoes(options.confirmEchoes);
    states.setCollectRecoveries(options.recoveryNotification);
    gate.setFailCycles(options.failCycles);
    const monitor::QuietSchedule::ParseResult quiet = monitor::QuietSchedule::parse(options.quietHours);
    // Unreadable quiet hours give an empty schedule; the unreadable part goes back to the caller.
    gate.setQuietHours(quiet.schedule.value_or(monitor::QuietSchedule{}));
    // Mutes and acknowledgements can come at any time, so the gate always stands in the cycle.
    cycle.setAlertGate(&gate);
    cycle.setOutageSummary(options.outageGroupSize);
    if (!options.recoveryNotification) {
        // An empty function also takes away an all-clear set by an earlier call.
        cycle.setAllClear({});
    } else {
        // The lines of the all-clear use the log's own date format.
        cycle.setAllClear(
            [&states] { return monitor::allClearBody(states.takeRecoveries(), QLocale::system()); });
    }
    return quiet.badPart;
}

} // namespace agent
