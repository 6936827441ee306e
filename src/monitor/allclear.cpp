/*
 * Builds the text of the mail that tells which outages are over. allClearBody() writes two lines
 * per recovery and takes the duration from outageLength(), which splits whole seconds into units.
 */
#include "monitor/allclear.h"

#include "probe/logline.h"

namespace monitor {

QString allClearSubject()
{
    return QStringLiteral("Telvar - Email Notification (Reconnected Devices)");
}

QString outageLength(qint64 seconds)
{
    // An answer stamped before the outage began, as after a clock change, counts as 0 s.
    seconds = std::max<qint64>(seconds, 0);
    // 93784 s gives 1, 26 % 24 = 2, 1563 % 60 = 3 and 4.
    const qint64 parts[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
    const char *units[] = {"d", "h", "min", "s"};
    QString text;
    for (int i = 0; i < 4; ++i) {
        // Zeros after the first unit shown stay: 3600 s reads "1 h 0 min 0 s".
        if (text.isEmpty() && parts[i] == 0 && i < 3)
            continue;
        if (!text.isEmpty())
            text += u' ';
        text += QString::number(parts[i]) + u' ' + QLatin1String(units[i]);
    }
    return text;
}

QString allClearBody(const QList<Recovery> &recoveries, const QLocale &locale)
{
    QString body;
    for (const Recovery &recovery : recoveries) {
        body += recovery.line + QStringLiteral("\r\n");
        // A start restored from the history is kept in UTC; the log lines speak local time.
        body += QStringLiteral("   Silent since ") +
                probe::dateTimeText(recovery.silentSince.toLocalTime(), locale) + QStringLiteral(", for ") +
                outageLength(recovery.silentSince.secsTo(recovery.answeredAt)) + QStringLiteral("\r\n");
    }
    return body;
}

} // namespace monitor
