/*
 * Checks the data behind the availability and round trip chart: the stepped runs and shaded
 * outages from buildChartSeries(), the value axis from roundScale() and the time axis from
 * timeTicks(). The series cases are written as short texts; hoursFrom() and outagesFrom() turn
 * them into input, and describe() turns the result back into text for comparison. Series times
 * count in minutes from Base, a fixed UTC instant, while the tick cases use local time, which
 * main() sets to Berlin before the application and the tests start.
 */
#include "app/chartseries.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace Qt::StringLiterals;
using app::ChartRange;
using app::ChartRun;
using app::ChartSeries;

Q_DECLARE_METATYPE(app::ChartRange)

class tst_ChartSeries : public QObject
{
    Q_OBJECT
private slots:
    void series_data();
    void series();
    void roundScale_data();
    void roundScale();
    void ticks_data();
    void ticks();
    void dayLabelsFollowTheLocale_data();
    void dayLabelsFollowTheLocale();
};

namespace {

// 2026-03-28 12:00 UTC: the night after it Berlin moves its clocks forward.
const QDateTime Base(QDate(2026, 3, 28), QTime(12, 0), QTimeZone::utc());

// Chart points carry milliseconds since the epoch as doubles. The division drops seconds, so a
// shift below a minute does not show in these texts.
qint64 minutesOf(double ms)
{
    return (qint64(ms) - Base.toMSecsSinceEpoch()) / 60000;
}

// "0-60:100 60-120:50 | 180-240:100": each hour's step as minutes from Base and its value; "|"
// between runs.
QString describe(const QList<ChartRun> &runs)
{
    QStringList parts;
    for (const ChartRun &run : runs) {
        QStringList steps;
        for (qsizetype i = 0; i + 1 < run.size(); i += 2) {
            // A step has to be flat. The text returned here matches no expected one, so the failed
            // comparison names the minute.
            if (run[i].y() != run[i + 1].y())
                return QStringLiteral("not a step at %1").arg(minutesOf(run[i].x()));
            steps << QStringLiteral("%1-%2:%3")
                         .arg(minutesOf(run[i].x()))
                         .arg(minutesOf(run[i + 1].x()))
                         .arg(run[i].y());
        }
        parts << steps.join(QLatin1Char(' '));
    }
    return parts.join(QStringLiteral(" | "));
}

// "hour sent answered rtt; ...": hours from Base; the round trips are rtt - 1, rtt, rtt + 1.
QList<agent::HourPoint> hoursFrom(const QString &text)
{
    QList<agent::HourPoint> hours;
    for (const QString &item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // simplified() takes off the blank left behind a semicolon, which would otherwise shift
        // the fields by one.
        const QStringList f = item.simplified().split(QLatin1Char(' '));
        const int rtt = f[3].toInt();
        // "0 60 30 5" becomes the hour at Base with 60 sent, 30 answered and round trips of 4, 5
        // and 6.
        hours.append({Base.addSecs(3600 * f[0].toInt()), f[1].toInt(), f[2].toInt(), rtt - 1, rtt, rtt + 1});
    }
    return hours;
}

// "start-end; start-": minutes from Base; no end is an outage still going on.
QList<agent::OutagePoint> outagesFrom(const QString &text)
{
    QList<agent::OutagePoint> outages;
    for (const QString &item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The two ends are parted by a tilde, since minutes may be negative: "-600~-500" ends
        // before Base, and "40~" leaves the second field empty, which gives an invalid end time.
        const QStringList f = item.simplified().split(QLatin1Char('~'));
        outages.append({Base.addSecs(60 * f[0].toInt()),
                        f[1].isEmpty() ? QDateTime() : Base.addSecs(60 * f[1].toInt())});
    }
    return outages;
}

} // namespace

void tst_ChartSeries::series_data()
{
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("outages");
    // The range runs from fromMinute to nowMinute; the three texts after them are the expected
    // availability, average round trip and shaded outages.
    QTest::addColumn<int>("fromMinute");
    QTest::addColumn<int>("nowMinute");
    QTest::addColumn<QString>("availability");
    QTest::addColumn<QString>("rtt");
    QTest::addColumn<QString>("shaded");

    QTest::newRow("steady") << "0 60 60 5; 1 60 60 6"
                            << "" << 0 << 120 << "0-60:100 60-120:100"
                            << "0-60:5 60-120:6"
                            << "";
    QTest::newRow("hours given out of order") << "1 60 60 6; 0 60 60 5"
                                              << "" << 0 << 120 << "0-60:100 60-120:100"
                                              << "0-60:5 60-120:6"
                                              << "";
    // Hours 1 and 2 are missing, so the first run stops at minute 60 and a new one begins at 180
    // instead of a line joining them.
    QTest::newRow("two hours without data are a gap") << "0 60 60 5; 3 60 60 5"
                                                      << "" << 0 << 240 << "0-60:100 | 180-240:100"
                                                      << "0-60:5 | 180-240:5"
                                                      << "";
    // With nothing sent there is no share to work out: the hour counts neither as 0 nor as 100.
    QTest::newRow("an hour with nothing sent is a gap") << "0 60 60 5; 1 0 0 0; 2 60 60 5"
                                                        << "" << 0 << 180 << "0-60:100 | 120-180:100"
                                                        << "0-60:5 | 120-180:5"
                                                        << "";
    // Nothing answered is a real availability of 0 and stays in the run, but it has no round trip,
    // so that line breaks. The shading keeps the outage's own minutes, 70 to 100, not the hour's.
    QTest::newRow("outage hour breaks the round trip")
        << "0 60 60 5; 1 60 0 0; 2 60 60 5"
        << "70~100" << 0 << 180 << "0-60:100 60-120:0 120-180:100"
        << "0-60:5 | 120-180:5"
        << "70-100";
    // The second step ends at now, minute 80, not at the full hour's 120, and 20 answers of 20
    // sent still make 100.
    QTest::newRow("hour in progress up to now") << "0 60 60 5; 1 20 20 5"
                                                << "" << 0 << 80 << "0-60:100 60-80:100"
                                                << "0-60:5 60-80:5"
                                                << "";
    // The hour from 0 to 60 is drawn from 30 on, and 30 answers of 60 make 50. The outage from
    // -600 to -500 lies before the range and drops out; the open one from 40 ends at 60.
    QTest::newRow("range start cuts the first hour, ongoing outage ends now")
        << "0 60 30 5"
        << "-600~-500; 40~" << 30 << 60 << "30-60:50"
        << "30-60:5"
        << "40-60";
    // The start at -90 is moved up to the range's start. There are no hours here, yet hasData()
    // has to be true for the shading alone.
    QTest::newRow("outage begun before the range") << ""
                                                   << "-90~20" << 0 << 60 << ""
                                                   << ""
                                                   << "0-20";
    // Hour 13 is 01:00 UTC, when Berlin jumps from 02:00 to 03:00. Each step stays 60 minutes
    // wide, as the series counts elapsed time and not clock hours.
    QTest::newRow("across the clock change") << "12 60 60 5; 13 60 60 5; 14 60 60 5"
                                             << "" << 720 << 900 << "720-780:100 780-840:100 840-900:100"
                                             << "720-780:5 780-840:5 840-900:5"
                                             << "";
    QTest::newRow("empty range") << ""
                                 << "" << 0 << 1440 << ""
                                 << ""
                                 << "";
}

void tst_ChartSeries::series()
{
    QFETCH(QString, hours);
    QFETCH(QString, outages);
    QFETCH(int, fromMinute);
    QFETCH(int, nowMinute);
    QFETCH(QString, availability);
    QFETCH(QString, rtt);
    QFETCH(QString, shaded);
    const ChartSeries series =
        app::buildChartSeries(hoursFrom(hours), outagesFrom(outages), Base.addSecs(60 * fromMinute),
                              Base.addSecs(60 * nowMinute), ChartRange::Day);
    QCOMPARE(describe(series.availability), availability);
    QCOMPARE(describe(series.rttAvg), rtt);
    // The three round trip lines break at the same hours.
    QCOMPARE(series.rttMin.size(), series.rttAvg.size());
    QCOMPARE(series.rttMax.size(), series.rttAvg.size());
    // hoursFrom() puts the maximum 1 above the average, so mixed-up lines would show here.
    if (!series.rttMax.isEmpty())
        QCOMPARE(series.rttMax[0][0].y(), series.rttAvg[0][0].y() + 1);
    QStringList spans;
    for (const auto &[start, end] : series.outages)
        spans << QStringLiteral("%1-%2").arg(minutesOf(double(start))).arg(minutesOf(double(end)));
    QCOMPARE(spans.join(QStringLiteral("; ")), shaded);
    QCOMPARE(series.hasData(), !availability.isEmpty() || !shaded.isEmpty());
    QCOMPARE(series.fromMs, Base.addSecs(60 * fromMinute).toMSecsSinceEpoch());
    QCOMPARE(series.toMs, Base.addSecs(60 * nowMinute).toMSecsSinceEpoch());
}

void tst_ChartSeries::roundScale_data()
{
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::newRow("nothing") << 0.0 << 1.0 << 1.0;
    QTest::newRow("one") << 1.0 << 1.0 << 0.2;
    QTest::newRow("9.3") << 9.3 << 10.0 << 2.0;
    QTest::newRow("27.8") << 27.8 << 30.0 << 5.0;
    QTest::newRow("exactly 100") << 100.0 << 100.0 << 20.0;
    QTest::newRow("250") << 250.0 << 250.0 << 50.0;
    // Just past 250 a sixth step of 50 is needed, so the maximum goes from 250 to 300.
    QTest::newRow("251") << 251.0 << 300.0 << 50.0;
    QTest::newRow("4321") << 4321.0 << 5000.0 << 1000.0;
}

void tst_ChartSeries::roundScale()
{
    QFETCH(double, top);
    QFETCH(double, max);
    QFETCH(double, step);
    const app::ValueScale scale = app::roundScale(top);
    QCOMPARE(scale.max, max);
    QCOMPARE(scale.step, step);
}

void tst_ChartSeries::ticks_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<ChartRange>("range");
    QTest::addColumn<QStringList>("labels");
    // Where each tick stands, on the local clock.
    QTest::addColumn<QStringList>("at");
    // Without a zone QDateTime means local time, here Berlin's.
    const auto local = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min));
    };

    // Ticks stand on multiples of three hours: the first after 06:08 is 09:00. The one at 00:00
    // shows the date instead of the hour.
    QTest::newRow("day names the date at midnight")
        << local(2026, 12, 16, 6, 8) << local(2026, 12, 17, 6, 8) << ChartRange::Day
        << QStringList{u"09:00"_s, u"12:00"_s,  u"15:00"_s, u"18:00"_s,
                       u"21:00"_s, u"17.12."_s, u"03:00"_s, u"06:00"_s}
        << QStringList{u"16.12. 09:00"_s, u"16.12. 12:00"_s, u"16.12. 15:00"_s, u"16.12. 18:00"_s,
                       u"16.12. 21:00"_s, u"17.12. 00:00"_s, u"17.12. 03:00"_s, u"17.12. 06:00"_s};
    // Ticks keep to the local clock: 00:00 and 03:00 are two hours apart in this night, and still
    // no tick slips to 04:00. Noon at either end is part of the range.
    QTest::newRow("day across the spring clock change")
        << local(2026, 3, 28, 12, 0) << local(2026, 3, 29, 12, 0) << ChartRange::Day
        << QStringList{u"12:00"_s, u"15:00"_s, u"18:00"_s, u"21:00"_s, u"29.03."_s,
                       u"03:00"_s, u"06:00"_s, u"09:00"_s, u"12:00"_s}
        << QStringList{u"28.03. 12:00"_s, u"28.03. 15:00"_s, u"28.03. 18:00"_s,
                       u"28.03. 21:00"_s, u"29.03. 00:00"_s, u"29.03. 03:00"_s,
                       u"29.03. 06:00"_s, u"29.03. 09:00"_s, u"29.03. 12:00"_s};
    // The midnight of the 10th lies before 06:08, so the first tick is the 11th.
    QTest::newRow("week labels every day at its midnight")
        << local(2026, 12, 10, 6, 8) << local(2026, 12, 17, 6, 8) << ChartRange::Week
        << QStringList{u"11.12."_s, u"12.12."_s, u"13.12."_s, u"14.12."_s,
                       u"15.12."_s, u"16.12."_s, u"17.12."_s}
        << QStringList{u"11.12. 00:00"_s, u"12.12. 00:00"_s, u"13.12. 00:00"_s, u"14.12. 00:00"_s,
                       u"15.12. 00:00"_s, u"16.12. 00:00"_s, u"17.12. 00:00"_s};
    // The 25th has 25 hours. Steps of 24 hours would put the next tick at 23:00 on the same day.
    QTest::newRow("week across the autumn clock change")
        << local(2026, 10, 22, 12, 0) << local(2026, 10, 29, 12, 0) << ChartRange::Week
        << QStringList{u"23.10."_s, u"24.10."_s, u"25.10."_s, u"26.10."_s,
                       u"27.10."_s, u"28.10."_s, u"29.10."_s}
        << QStringList{u"23.10. 00:00"_s, u"24.10. 00:00"_s, u"25.10. 00:00"_s, u"26.10. 00:00"_s,
                       u"27.10. 00:00"_s, u"28.10. 00:00"_s, u"29.10. 00:00"_s};
    // Counting starts at the first midnight in range, the 18th, and runs on over the month's end:
    // 30.11. is followed by 03.12.
    QTest::newRow("month every third day")
        << local(2026, 11, 17, 6, 8) << local(2026, 12, 17, 6, 8) << ChartRange::Month
        << QStringList{u"18.11."_s, u"21.11."_s, u"24.11."_s, u"27.11."_s, u"30.11."_s,
                       u"03.12."_s, u"06.12."_s, u"09.12."_s, u"12.12."_s, u"15.12."_s}
        << QStringList{u"18.11. 00:00"_s, u"21.11. 00:00"_s, u"24.11. 00:00"_s, u"27.11. 00:00"_s,
                       u"30.11. 00:00"_s, u"03.12. 00:00"_s, u"06.12. 00:00"_s, u"09.12. 00:00"_s,
                       u"12.12. 00:00"_s, u"15.12. 00:00"_s};
    QTest::newRow("empty range") << local(2026, 12, 17, 6, 8) << local(2026, 12, 17, 6, 8) << ChartRange::Day
                                 << QStringList{} << QStringList{};
}

void tst_ChartSeries::ticks()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(ChartRange, range);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, at);
    // A fixed locale keeps the labels the same whatever the machine's settings.
    const QList<app::TimeTick> ticks =
        app::timeTicks(from, to, range, QLocale(QLocale::German, QLocale::Germany));
    QStringList shownLabels, shownAt;
    for (const app::TimeTick &tick : ticks) {
        shownLabels << tick.label;
        // A label such as "17.12." does not tell the hour, so the position is compared as well.
        shownAt << QDateTime::fromMSecsSinceEpoch(tick.ms).toLocalTime().toString(
            QStringLiteral("dd.MM. HH:mm"));
    }
    QCOMPARE(shownLabels, labels);
    QCOMPARE(shownAt, at);
}

void tst_ChartSeries::dayLabelsFollowTheLocale_data()
{
    // The locale's own short date without the year, and its short time without seconds.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("hour");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "17.12."
                            << "03:00";
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << "12/17"
                                << "3:00 AM";
    QTest::newRow("British English") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "17/12"
                                     << "03:00";
    QTest::newRow("Swedish") << QLocale(QLocale::Swedish, QLocale::Sweden) << "12-17"
                             << "03:00";
    QTest::newRow("C") << QLocale::c() << "17 Dec"
                       << "03:00";
}

void tst_ChartSeries::dayLabelsFollowTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, label);
    QFETCH(QString, hour);
    const QDateTime midnight(QDate(2026, 12, 17), QTime(0, 0));
    const QList<app::TimeTick> ticks =
        app::timeTicks(midnight.addSecs(-3600), midnight.addSecs(3600), ChartRange::Week, locale);
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(ticks[0].label, label);
    const QList<app::TimeTick> hours =
        app::timeTicks(midnight.addSecs(2 * 3600), midnight.addSecs(4 * 3600), ChartRange::Day, locale);
    QCOMPARE(hours.size(), 1);
    QCOMPARE(hours[0].label, hour);
}

int main(int argc, char **argv)
{
    // Local time is Berlin's, whatever the machine's: the cases cross its clock changes.
    qputenv("TZ", "Europe/Berlin");
    // The C library takes over the changed TZ here, so this has to come before the first local
    // time. Base is built before main() but in UTC, so it is not affected.
    tzset();
    QCoreApplication app(argc, argv);
    tst_ChartSeries test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chartseries.moc"
