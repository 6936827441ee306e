/*
 * Turns one sweep into the check's status and output text. fromSweep() gathers the silent devices
 * and the longest round trip, lets the two ranges judge the silent count, and then appends the
 * parts of the status line in order: devices, held count, network breaks, performance data.
 * unknown() gives a single line for a check that has no sweep to report. Both pass outside text
 * through sanitized().
 */
#include "monitor/checkreport.h"

#include <algorithm>
#include <optional>

namespace monitor {

QString CheckReport::sanitized(const QString &text)
{
    // Each character is replaced by exactly one other, so the text keeps its length.
    QString safe = text;
    for (QChar &c : safe) {
        if (c == QLatin1Char('|'))
            c = QLatin1Char('/');
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                 c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return safe;
}

CheckReport CheckReport::unknown(const QString &reason)
{
    return {Unknown, QStringLiteral("DEVICES UNKNOWN - ") + sanitized(reason) + QLatin1Char('\n')};
}

CheckReport CheckReport::fromSweep(const std::vector<probe::DeviceSweep::Outcome> &outcomes,
                                   const QStringList &logLines, const CheckRange &warning,
                                   const CheckRange &critical, int held, const QList<OutageGroup> &outages)
{
    QStringList silent;
    std::optional<quint32> rttMax;
    for (const auto &outcome : outcomes) {
        if (outcome.answered) {
            // Stays empty until a device answers, so a sweep without answers prints rtt_max=U,
            // while 1234 ms prints 1.234s.
            rttMax = std::max(rttMax.value_or(0), outcome.roundTripMs);
            continue;
        }
        silent << QStringLiteral("%1 (%2/%3)")
                      .arg(sanitized(outcome.name), sanitized(outcome.address))
                      .arg(outcome.machNo);
    }
    const auto count = double(silent.size());
    CheckReport report;
    // Critical is tested first and wins when both ranges alert: with warning "0" and critical "5",
    // 3 silent devices give Warning and 6 give Critical.
    report.status = critical.alerts(count) ? Critical : warning.alerts(count) ? Warning : Ok;
    // Indexed by Status, so the order must follow the enum's values.
    static const char *const names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

    QString line = QStringLiteral("DEVICES %1 - %2 of %3 silent")
                       .arg(QLatin1String(names[report.status]))
                       .arg(silent.size())
                       .arg(outcomes.size());
    if (!silent.isEmpty())
        line += QStringLiteral(": ") + silent.join(QStringLiteral(", "));
    if (held > 0)
        line += QStringLiteral(", %1 muted/acknowledged").arg(held);
    const QStringList summary = outageLines(outages, rttMax.has_value(), int(outcomes.size()));
    // The own network's failure is told instead of the single breaks, not in addition to them.
    if (isOwnNetworkDown(summary)) {
        line += QStringLiteral("; this machine's own network appears to be down");
    } else {
        for (const OutageGroup &group : outages) {
            if (group.behindBreak())
                line += QStringLiteral("; unreachable: %1 (%2 silent), %3")
                            .arg(group.networkText())
                            .arg(group.silent)
                            .arg(pathEndText(group));
        }
    }
    // The thresholds come from our own command line, where a range holds no '|' or ';'.
    line += QStringLiteral(" | silent=%1;%2;%3;0;%4 rtt_max=%5;;;0;")
                .arg(silent.size())
                .arg(sanitized(warning.text()), sanitized(critical.text()))
                .arg(outcomes.size())
                .arg(rttMax ? QString::number(double(*rttMax) / 1000.0, 'f', 3) + QLatin1Char('s')
                            : QStringLiteral("U"));
    report.text = line + QLatin1Char('\n');
    // A '|' in the long text would start performance data again, so the log lines are sanitized
    // too.
    for (const QString &logLine : logLines)
        report.text += sanitized(logLine) + QLatin1Char('\n');
    return report;
}

} // namespace monitor
