#pragma once

#include <QString>

#include <limits>
#include <span>

namespace config {

// Every value the agent keeps in its Options store, in one place: its key, how it is read, the
// range it must fall in and what stands when it is missing or out of range. The front ends, the
// start-up and the extras read through this table, so a key or a default is written down once.
struct Setting
{
    enum class Type {
        Text,    // taken as stored
        Integer, // the numeric rule of the store, then the range; outside it the default stands
    };
    enum class Width { Int16, Int32 };

    const char *key;
    Type type;
    const char *defaultText; // as the store would hold it ("30", "" for none)
    qint64 minimum = 0;
    qint64 maximum = 0;
    Width width = Width::Int32;
    // Shown and edited on the window's Options page, and written back when the window closes.
    bool onOptionsPage = false;

    // The default of an Integer setting as a number (defaults are plain decimal digits).
    constexpr int defaultInteger() const
    {
        int value = 0;
        for (const char *c = defaultText; *c >= '0' && *c <= '9'; ++c)
            value = value * 10 + (*c - '0');
        return value;
    }
};

namespace setting {
inline constexpr qint64 Int32Max = std::numeric_limits<qint32>::max();
// The scan and resend intervals stay text: the cycle reads them at every tick by the store's
// numeric rule, so an odd stored value behaves as it always has.
inline constexpr Setting ScanInterval{
    "ScanInterval", Setting::Type::Text, "30", 0, 0, Setting::Width::Int32, true};
inline constexpr Setting ResendInterval{
    "ResendInterval", Setting::Type::Text, "10", 0, 0, Setting::Width::Int32, true};
inline constexpr Setting EmainNotification{
    "EmainNotification", Setting::Type::Integer, "0", 0, 1, Setting::Width::Int16, true};
inline constexpr Setting EmailAccount{
    "EmailAccount", Setting::Type::Text, "", 0, 0, Setting::Width::Int32, true};
inline constexpr Setting MailServer{"MailServer", Setting::Type::Text, "smtp://localhost"};
inline constexpr Setting MailUser{"MailUser", Setting::Type::Text, ""};
inline constexpr Setting MailCaFile{"MailCaFile", Setting::Type::Text, ""};
inline constexpr Setting RemoteControlHosts{"RemoteControlHosts", Setting::Type::Text, ""};
inline constexpr Setting MaxEchoesInFlight{"MaxEchoesInFlight", Setting::Type::Integer, "256", 1, 65535};
inline constexpr Setting HistoryDays{"HistoryDays", Setting::Type::Integer, "90", 0, Int32Max};
inline constexpr Setting MetricsListen{"MetricsListen", Setting::Type::Text, ""};
inline constexpr Setting MetricsAllowFrom{"MetricsAllowFrom", Setting::Type::Text, ""};
inline constexpr Setting ConfirmEchoes{"ConfirmEchoes", Setting::Type::Integer, "0", 0, 5};
inline constexpr Setting RecoveryNotification{"RecoveryNotification", Setting::Type::Integer, "0", 0, 1};
inline constexpr Setting OutboxHours{"OutboxHours", Setting::Type::Integer, "24", 0, 168};
inline constexpr Setting FailCycles{"FailCycles", Setting::Type::Integer, "1", 1, 10};
inline constexpr Setting QuietHours{"QuietHours", Setting::Type::Text, ""};
// A /24 holds 254 devices; a group of one would trace the path of every silent device.
inline constexpr Setting OutageSummary{"OutageSummary", Setting::Type::Integer, "0", 0, 1};
inline constexpr Setting OutageGroupSize{"OutageGroupSize", Setting::Type::Integer, "8", 2, 254};
// Above a thousand lines a mail body is no longer read, so a larger threshold would defeat its
// purpose; such a value falls back to 0 (off) like any other out of range.
inline constexpr Setting StormThreshold{"StormThreshold", Setting::Type::Integer, "0", 0, 1000};
} // namespace setting

// The whole table, in the order the documentation lists it.
std::span<const Setting> allSettings();

// The stored text of a setting, or its default text when it is not stored.
QString readText(const Setting &setting);
// An Integer setting by the numeric rule; out of its width or range, its default.
int readInteger(const Setting &setting);
void writeText(const Setting &setting, const QString &value);

} // namespace config
