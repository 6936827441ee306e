#include "agent/alertoptions.h"

#include "config/settingtable.h"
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
    return options;
}

void applyAlertOptions(const AlertOptions &options, probe::DeviceSweep &sweep, monitor::DeviceStates &states,
                       monitor::ScanCycle &cycle)
{
    sweep.setConfirmEchoes(options.confirmEchoes);
    states.setCollectRecoveries(options.recoveryNotification);
    if (!options.recoveryNotification) {
        cycle.setAllClear({});
        return;
    }
    // The lines of the all-clear use the log's own date format.
    cycle.setAllClear(
        [&states] { return monitor::allClearBody(states.takeRecoveries(), QLocale::system()); });
}

} // namespace agent
