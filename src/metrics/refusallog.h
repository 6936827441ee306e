#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace metrics {

// Lines for standard error about refused scrapes, at most one a minute: a scanner or a
// misconfigured Prometheus must not fill the log. The first refusal is told at once with its
// sender; the ones held back meanwhile are counted and told in one line when the minute is over.
// Times are milliseconds of any monotonic clock.
class RefusalLog
{
public:
    static constexpr qint64 IntervalMs = 60000;

    // The line to write now, if any.
    std::optional<QString> refused(const QHostAddress &sender, qint64 nowMs);
    // The summary of the refusals held back, once the interval since the last line is over.
    std::optional<QString> flush(qint64 nowMs);
    // When flush() has something to say; nullopt while nothing is held back.
    std::optional<qint64> flushDueAt() const;

private:
    std::optional<qint64> m_lastLineAt;
    qint64 m_heldBack = 0;
    QString m_lastSender;
};

} // namespace metrics
