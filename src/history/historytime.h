#pragma once

#include <QDateTime>

// Times are stored as UTC seconds since the epoch and hours as whole hours since the epoch.
namespace history::timecode {

inline qint64 seconds(const QDateTime &at)
{
    return at.toSecsSinceEpoch();
}

inline qint64 hour(qint64 seconds)
{
    // Floor, not truncation, so that an hour always starts at or before its seconds.
    return seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
}

inline qint64 hour(const QDateTime &at)
{
    return hour(seconds(at));
}

inline QDateTime fromSeconds(qint64 seconds)
{
    // Qt::UTC, not a QTimeZone: the start-up read makes close to a million of these.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

inline QDateTime fromHour(qint64 hour)
{
    return fromSeconds(hour * 3600);
}

} // namespace history::timecode
