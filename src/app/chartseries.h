#pragma once

#include "agent/devicehistorysource.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QPointF>
#include <QString>

#include <utility>

namespace app {

// The points of a device window's charts, worked out from the history without any widget, so
// that what the charts claim can be checked on its own. Times are ms since the epoch.
enum class ChartRange { Day, Week, Month };

// A line with no gap in it. Each hour is a step from its start to its end (or to now, for the hour
// in progress), so a line never runs across an hour the history knows nothing of.
using ChartRun = QList<QPointF>;

struct TimeTick
{
    qint64 ms = 0;
    QString label;
    friend bool operator==(const TimeTick &, const TimeTick &) = default;
};

// A value axis from 0 to max in steps of 1, 2 or 5 times a power of ten.
struct ValueScale
{
    double max = 1;
    double step = 1;
    friend bool operator==(const ValueScale &, const ValueScale &) = default;
};

struct ChartSeries
{
    qint64 fromMs = 0;
    qint64 toMs = 0;
    QList<ChartRun> rttMin;
    QList<ChartRun> rttAvg;
    QList<ChartRun> rttMax;
    QList<ChartRun> availability;
    // Outages clipped to the range; one still going on ends now.
    QList<std::pair<qint64, qint64>> outages;
    ValueScale rttScale;
    QList<TimeTick> ticks;

    bool hasData() const { return !availability.isEmpty() || !outages.isEmpty(); }
};

ChartSeries buildChartSeries(const QList<agent::HourPoint> &hours, const QList<agent::OutagePoint> &outages,
                             const QDateTime &from, const QDateTime &now, ChartRange range,
                             const QLocale &locale = QLocale());

// The smallest round step that covers 0..top in at most maxSteps steps, and top rounded up to it.
ValueScale roundScale(double top, int maxSteps = 6);

// Ticks on the local clock: every 3 hours over a day, with the date in place of midnight; every
// midnight over a week; every third midnight over a month. Dates in the locale's short format
// without the year.
QList<TimeTick> timeTicks(const QDateTime &from, const QDateTime &to, ChartRange range,
                          const QLocale &locale = QLocale());

} // namespace app
