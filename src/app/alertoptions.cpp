/*
 * Reads the alert settings and passes them to the parts that act on them. Reading starts from the
 * defaults in the struct, so a setting that is missing or out of range leaves its default in
 * place.
 */
#include "app/alertoptions.h"

#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"
#include "monitor/allclear.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "probe/devicesweep.h"

#include <QLocale>

namespace app {

namespace {
// Both bounds are allowed values. A value outside them gives the fallback, not the nearest bound:
// OutboxHours 200 becomes 24, not 168.
int readRange(const QString &name, int lowest, int highest, int fallback)
{
    const config::NumericValue value = config::numericValue(
        config::settings::readSetting(config::applicationTitle(), config::optionsSection(), name, fallback),
        config::NumericWidth::Int32);
    if (value.overflow || value.value < lowest || value.value > highest)
        return fallback;
    return int(value.value);
}
} // namespace

AlertOptions AlertOptions::read()
{
    AlertOptions options;
    options.confirmEchoes = readRange(QStringLiteral("ConfirmEchoes"), 0, 5, options.confirmEchoes);
    // The switch is stored as a number, so its default goes in as 0 or 1 and the result is
    // compared with 1.
    options.recoveryNotification =
        readRange(QStringLiteral("RecoveryNotification"), 0, 1, options.recoveryNotification ? 1 : 0) == 1;
    options.outboxHours = readRange(QStringLiteral("OutboxHours"), 0, 168, options.outboxHours);
    return options;
}

// The all-clear callback given to the cycle keeps a reference to `states`, which must therefore
// live as long as the cycle may call it.
void applyAlertOptions(const AlertOptions &options, probe::DeviceSweep &sweep, monitor::DeviceStates &states,
                       monitor::ScanCycle &cycle)
{
    sweep.setConfirmEchoes(options.confirmEchoes);
    states.setCollectRecoveries(options.recoveryNotification);
    if (!options.recoveryNotification) {
        // An empty callback also removes one set by an earlier call, so the options can be applied
        // again.
        cycle.setAllClear({});
        return;
    }
    // The lines of the all-clear use the log's own date format.
    cycle.setAllClear(
        [&states] { return monitor::allClearBody(states.takeRecoveries(), QLocale::system()); });
}

} // namespace app
