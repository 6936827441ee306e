#include "app/chartseries.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr qint64 HourMs = 3600 * 1000;

// Appends the step [x0, x1] at y to the last run when it continues it, else starts a new run.
void addStep(QList<ChartRun> &runs, qint64 &runEnd, qint64 x0, qint64 x1, double y)
{
    if (runs.isEmpty() || runEnd != x0)
        runs.append(ChartRun());
    runs.last().append(QPointF(qreal(x0), y));
    runs.last().append(QPointF(qreal(x1), y));
    runEnd = x1;
}

// The locale's short date without the year: the range shows which year, and the year's digits
// would not fit a day's width ("17.12.", "12/17", "17 Dec").
QString dayFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("y+")));
    static const QString trimmed = QStringLiteral(" ,/-");
    while (!format.isEmpty() && trimmed.contains(format.back()))
        format.chop(1);
    while (!format.isEmpty() && (trimmed.contains(format.front()) || format.front() == QLatin1Char('.')))
        format.remove(0, 1);
    return format;
}

// The locale's short time without seconds: ticks stand on whole hours.
QString hourFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    return format;
}

} // namespace

ValueScale roundScale(double top, int maxSteps)
{
    if (!(top > 0) || maxSteps < 1)
        return ValueScale{1, 1};
    double power = std::pow(10.0, std::floor(std::log10(top / maxSteps)));
    for (;;) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            const double steps = std::ceil(top / step - 1e-9);
            if (steps <= maxSteps)
                return ValueScale{steps * step, step};
        }
        power *= 10;
    }
}

QList<TimeTick> timeTicks(const QDateTime &from, const QDateTime &to, ChartRange range, const QLocale &locale)
{
    QList<TimeTick> ticks;
    if (!from.isValid() || !to.isValid() || to <= from)
        return ticks;
    const qint64 fromMs = from.toMSecsSinceEpoch();
    const qint64 toMs = to.toMSecsSinceEpoch();
    if (range == ChartRange::Day) {
        // Step through the UTC hours and keep the local ones on the 3-hour grid: a clock change
        // then neither adds nor drops a tick.
        const qint64 first = (fromMs + HourMs - 1) / HourMs * HourMs;
        for (qint64 ms = first; ms <= toMs; ms += HourMs) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
            if (local.time().minute() != 0 || local.time().hour() % 3 != 0)
                continue;
            const QString label = local.time().hour() == 0
                                      ? locale.toString(local.date(), dayFormat(locale))
                                      : locale.toString(local.time(), hourFormat(locale));
            ticks.append({ms, label});
        }
        return ticks;
    }
    const int everyDays = range == ChartRange::Week ? 1 : 3;
    const QDate last = to.toLocalTime().date();
    int index = 0;
    for (QDate day = from.toLocalTime().date(); day <= last; day = day.addDays(1)) {
        // A day that begins with a clock change has no 00:00; startOfDay() is its first valid time.
        const qint64 ms = day.startOfDay().toMSecsSinceEpoch();
        if (ms < fromMs || ms > toMs)
            continue;
        if (index++ % everyDays == 0)
            ticks.append({ms, locale.toString(day, dayFormat(locale))});
    }
    return ticks;
}

ChartSeries buildChartSeries(const QList<agent::HourPoint> &hours, const QList<agent::OutagePoint> &outages,
                             const QDateTime &from, const QDateTime &now, ChartRange range,
                             const QLocale &locale)
{
    ChartSeries series;
    series.fromMs = from.toMSecsSinceEpoch();
    series.toMs = now.toMSecsSinceEpoch();
    series.ticks = timeTicks(from, now, range, locale);

    QList<agent::HourPoint> sorted = hours;
    std::sort(sorted.begin(), sorted.end(),
              [](const agent::HourPoint &a, const agent::HourPoint &b) { return a.hourStart < b.hourStart; });
    qint64 rttEnd = -1;
    qint64 percentEnd = -1;
    int top = 0;
    for (const agent::HourPoint &hour : std::as_const(sorted)) {
        if (hour.sent <= 0 || !hour.hourStart.isValid())
            continue;
        const qint64 start = hour.hourStart.toMSecsSinceEpoch();
        const qint64 x0 = std::max(start, series.fromMs);
        const qint64 x1 = std::min(start + HourMs, series.toMs);
        if (x1 <= x0)
            continue;
        addStep(series.availability, percentEnd, x0, x1, 100.0 * hour.answered / hour.sent);
        // An hour with no answer has no round trip: the line breaks there.
        if (hour.answered <= 0)
            continue;
        // The three lines share their runs.
        qint64 avgEnd = rttEnd, maxEnd = rttEnd;
        addStep(series.rttMin, rttEnd, x0, x1, hour.rttMinMs);
        addStep(series.rttAvg, avgEnd, x0, x1, hour.rttAvgMs);
        addStep(series.rttMax, maxEnd, x0, x1, hour.rttMaxMs);
        top = std::max({top, hour.rttMaxMs, hour.rttAvgMs, hour.rttMinMs});
    }
    series.rttScale = roundScale(std::max(top, 1));

    for (const agent::OutagePoint &outage : outages) {
        if (!outage.start.isValid())
            continue;
        const qint64 start = std::max(outage.start.toMSecsSinceEpoch(), series.fromMs);
        const qint64 end =
            std::min(outage.end.isValid() ? outage.end.toMSecsSinceEpoch() : series.toMs, series.toMs);
        if (end > start)
            series.outages.append({start, end});
    }
    return series;
}

} // namespace app
