/*
 * Decides which refusals become a log line, at most one per IntervalMs. refused() returns a line
 * or counts the refusal; flush() turns the count into a summary once the interval is over, and
 * flushDueAt() says when. The caller supplies the time and writes the lines.
 */
#include "refusallog.h"

namespace metrics {

namespace {

// A socket that takes both IPv4 and IPv6 reports IPv4 senders in IPv6-mapped form; this gives the
// plain IPv4 text.
QString senderText(const QHostAddress &sender)
{
    bool isV4 = false;
    const quint32 v4 = sender.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : sender.toString();
}

} // namespace

std::optional<QString> RefusalLog::refused(const QHostAddress &sender, qint64 nowMs)
{
    // Kept for held-back refusals too, as the summary names the last sender.
    m_lastSender = senderText(sender);
    if (m_lastLineAt && nowMs - *m_lastLineAt < IntervalMs) {
        ++m_heldBack;
        return std::nullopt;
    }
    m_lastLineAt = nowMs;
    QString line = QStringLiteral("metrics: refused a request from %1, which is neither this machine nor "
                                  "in MetricsAllowFrom")
                       .arg(m_lastSender);
    // Refusals held back and not yet summed up (the summary is due, but has not been asked for).
    if (m_heldBack > 0)
        line += QStringLiteral("; %1 more refused before it since the last such line").arg(m_heldBack);
    m_heldBack = 0;
    return line;
}

std::optional<QString> RefusalLog::flush(qint64 nowMs)
{
    if (m_heldBack == 0 || !m_lastLineAt || nowMs - *m_lastLineAt < IntervalMs)
        return std::nullopt;
    const QString line = QStringLiteral("metrics: refused %1 more request(s) in the last minute, the last "
                                        "from %2")
                             .arg(m_heldBack)
                             .arg(m_lastSender);
    m_heldBack = 0;
    // The summary counts as a line: after refusals at 0, 10000 and 20000 ms it reports 2 at 60000,
    // and a refusal at 70000 is held back again until 120000.
    m_lastLineAt = nowMs;
    return line;
}

std::optional<qint64> RefusalLog::flushDueAt() const
{
    if (m_heldBack == 0 || !m_lastLineAt)
        return std::nullopt;
    return *m_lastLineAt + IntervalMs;
}

} // namespace metrics
