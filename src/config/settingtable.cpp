/*
 * Reads and writes the agent's options through their table entries, which supply the key, the
 * default and the limits. readText() hands on the stored text, and readInteger() builds on it with
 * the conversion and the range test. The table is a constant array, and callers get a view of it,
 * not a copy.
 */
#include "config/settingtable.h"

#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"

#include <array>

namespace config {

namespace {
constexpr std::array Table{
    setting::ScanInterval,    setting::ResendInterval,       setting::EmainNotification,
    setting::EmailAccount,    setting::MailServer,           setting::MailUser,
    setting::MailCaFile,      setting::RemoteControlHosts,   setting::MaxEchoesInFlight,
    setting::HistoryDays,     setting::MetricsListen,        setting::MetricsAllowFrom,
    setting::ConfirmEchoes,   setting::RecoveryNotification, setting::OutboxHours,
    setting::FailCycles,      setting::QuietHours,           setting::OutageSummary,
    setting::OutageGroupSize, setting::StormThreshold,
};
} // namespace

std::span<const Setting> allSettings()
{
    return Table;
}

QString readText(const Setting &setting)
{
    return settings::readSetting(applicationTitle(), optionsSection(), QLatin1String(setting.key),
                                 QString::fromLatin1(setting.defaultText));
}

// Meant for Integer entries: a Text entry such as ScanInterval has the limits 0 and 0, so a stored
// 20 would give its default.
int readInteger(const Setting &setting)
{
    const NumericValue value =
        numericValue(readText(setting),
                     setting.width == Setting::Width::Int16 ? NumericWidth::Int16 : NumericWidth::Int32);
    // A value out of range is not clamped: FailCycles allows 1 to 10, and a stored 11 gives its
    // default 1, not 10.
    if (value.overflow || value.value < setting.minimum || value.value > setting.maximum)
        return setting.defaultInteger();
    return int(value.value);
}

void writeText(const Setting &setting, const QString &value)
{
    settings::writeSetting(applicationTitle(), optionsSection(), QLatin1String(setting.key), value);
}

} // namespace config
