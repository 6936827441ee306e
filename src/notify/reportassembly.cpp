#include "notify/reportassembly.h"

#include "config/numericvalue.h"

#include <algorithm>
#include <limits>

namespace notify {

namespace {

const QString crlf = QStringLiteral("\r\n");

// Minute number of a point in time; floor division so that times before the epoch are cut
// downward like all others.
qint64 minuteOf(const QDateTime &t)
{
    const qint64 secs = t.toSecsSinceEpoch();
    qint64 q = secs / 60;
    if (secs % 60 < 0)
        --q;
    return q;
}

FilterResult overflow()
{
    return {false, config::OverflowErrorNumber, config::overflowDescription()};
}

} // namespace

QString logTooLargeLine()
{
    return QStringLiteral("The log size is to large.");
}

QString collectLog(const QStringList &log, const QString &prefix, qsizetype maxLength)
{
    QString result;
    const qsizetype count = log.size();
    // One allocation of the final size: growing a report of tens of thousands of lines step by step
    // would leave it with up to twice the room it needs, at the moment memory is tightest.
    qsizetype needed = 0;
    for (qsizetype i = 0; i < count && needed <= maxLength; ++i) {
        const QString &line = log.at(i);
        if (prefix.isEmpty() || line.startsWith(prefix, Qt::CaseSensitive))
            needed += line.size() + crlf.size();
    }
    result.reserve(std::min(needed, maxLength));
    for (qsizetype i = 0; i < count; ++i) {
        const QString &line = log.at(i);
        if (!prefix.isEmpty() && !line.startsWith(prefix, Qt::CaseSensitive))
            continue;
        if (line.size() > maxLength - crlf.size() || result.size() > maxLength - crlf.size() - line.size())
            return logTooLargeLine() + crlf + result;
        result += line;
        result += crlf;
    }
    return result;
}

FilterResult FilterByResendInterval(QString &text, const QString &resendIntervalText,
                                    inventory::DeviceTable &table, const QDateTime &now)
{
    const config::NumericValue interval =
        config::numericValue(resendIntervalText, config::NumericWidth::Int16);
    if (interval.overflow)
        return overflow();

    if (!text.contains(crlf)) {
        text.clear();
        return {};
    }

    const QStringList lines = text.split(crlf);
    const qint64 nowMinute = minuteOf(now);
    const qsizetype deviceCount = table.Devices.size();

    QString result;
    for (qsizetype i = 0; i < deviceCount; ++i) {
        inventory::DeviceEntry &device = table.Devices[i];
        if (device.LastSeen.isValid()) {
            const qint64 elapsed = nowMinute - minuteOf(device.LastSeen);
            if (elapsed < std::numeric_limits<qint32>::min() || elapsed > std::numeric_limits<qint32>::max())
                return overflow();
            if (elapsed < interval.value)
                continue;
        }

        const QString field = QStringLiteral(", IP: ") + device.Address + QStringLiteral(" (");
        for (const QString &line : lines) {
            if (line.contains(field, Qt::CaseSensitive)) {
                result += line;
                result += crlf;
                break;
            }
        }
        device.LastSeen = now;
    }
    text = result;
    return {};
}

} // namespace notify
