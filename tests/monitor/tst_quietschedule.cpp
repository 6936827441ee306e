// Quiet hours: what is read from the setting, and which moments are quiet on the local wall clock
// of a zone with daylight saving time.

#include "monitor/quietschedule.h"

#include <QTest>

#include <ctime>

using monitor::QuietSchedule;

// Parsing and evaluation are tested apart: parse() checks which texts are accepted and which entry
// is blamed, isQuiet() checks single moments against a schedule. The moments are given in UTC and
// judged in local time, so the second part depends on the zone that initTestCase() sets.
class TestQuietSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void isQuiet_data();
    void isQuiet();
};

void TestQuietSchedule::initTestCase()
{
    // The cases are written in Berlin's local time, across both of its clock changes.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read TZ again, as it may already have taken up the machine's own zone.
    tzset();
    // Noon UTC must read 13:00 in winter and 14:00 in summer. If the zone is not in effect the run
    // stops here, not in rows that would be harder to explain.
    QCOMPARE(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC).toLocalTime().time(), QTime(13, 0));
    QCOMPARE(QDateTime(QDate(2026, 7, 6), QTime(12, 0), Qt::UTC).toLocalTime().time(), QTime(14, 0));
}

void TestQuietSchedule::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("badPart");
    // An empty setting is valid and gives a schedule without entries. That is why ok and empty are
    // separate columns.
    QTest::newRow("empty") << "" << true << true << "";
    QTest::newRow("blanks and separators") << " ; ;" << true << true << "";
    QTest::newRow("week nights and weekend") << "Mon-Fri 20:00-06:00; Sat-Sun" << true << false << "";
    QTest::newRow("every day") << "22:00-06:00" << true << false << "";
    QTest::newRow("range over the weekend") << "Fri-Mon" << true << false << "";
    // Day names match in any case, and the hour may have one digit.
    QTest::newRow("list of days, any case") << "mon,WED 8:00-9:30" << true << false << "";
    // 24:00 is accepted as an end only. As a start it is refused in a row below.
    QTest::newRow("end of day") << "Sat 18:00-24:00" << true << false << "";
    // The bad part is the whole entry as written, not just the word that failed, and it leaves out
    // the valid entry after it.
    QTest::newRow("unknown day") << "Mon-Fry 20:00-06:00; Sat-Sun" << false << false << "Mon-Fry 20:00-06:00";
    // One bad entry rejects the whole setting, even after a good one. The blank behind the
    // semicolon is not part of what is reported.
    QTest::newRow("second entry bad") << "Sat-Sun; Mon 25:00-06:00" << false << false << "Mon 25:00-06:00";
    QTest::newRow("minutes out of range") << "Mon 20:60-21:00" << false << false << "Mon 20:60-21:00";
    QTest::newRow("24:00 as a start") << "Mon 24:00-06:00" << false << false << "Mon 24:00-06:00";
    // Equal times could be read as no time at all or as a full day, so they are refused.
    QTest::newRow("start equals end") << "Mon 20:00-20:00" << false << false << "Mon 20:00-20:00";
    QTest::newRow("time without end") << "Mon 20:00" << false << false << "Mon 20:00";
    QTest::newRow("three words") << "Mon Tue 20:00-21:00" << false << false << "Mon Tue 20:00-21:00";
    QTest::newRow("two dashes in a day range") << "Mon-Tue-Wed" << false << false << "Mon-Tue-Wed";
    // The blank after the comma ends the list of days, which leaves an empty name behind "Mon".
    QTest::newRow("comma left over") << "Mon, 20:00-21:00" << false << false << "Mon, 20:00-21:00";
}

void TestQuietSchedule::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(bool, empty);
    QFETCH(QString, badPart);
    const QuietSchedule::ParseResult result = QuietSchedule::parse(text);
    QCOMPARE(result.schedule.has_value(), ok);
    // Compared for valid texts as well, where the bad part must be empty.
    QCOMPARE(result.badPart, badPart);
    if (ok)
        QCOMPARE(result.schedule->isEmpty(), empty);
}

void TestQuietSchedule::isQuiet_data()
{
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<bool>("quiet");
    // UTC names each moment exactly once, whereas a local time can occur twice or not at all when
    // the clocks change.
    const auto utc = [](int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
    };
    const QString week = QStringLiteral("Mon-Fri 20:00-06:00; Sat-Sun");
    // Winter: local = UTC + 1. 2026-12-14 is a Monday.
    QTest::newRow("Mon 19:59 before the evening") << week << utc(2026, 12, 14, 18, 59) << false;
    // 19:00 UTC is 20:00 local, and the start itself is already quiet.
    QTest::newRow("Mon 20:00 evening begins") << week << utc(2026, 12, 14, 19, 0) << true;
    QTest::newRow("Mon 23:59 before midnight") << week << utc(2026, 12, 14, 22, 59) << true;
    // In UTC this is still Monday, so the weekday has to be taken from the local time.
    QTest::newRow("Tue 00:00 midnight") << week << utc(2026, 12, 14, 23, 0) << true;
    // The span belongs to the day it begins on: Monday's entry reaches into Tuesday. The next row
    // shows that its end, 06:00, is no longer quiet.
    QTest::newRow("Tue 05:59 night of Monday") << week << utc(2026, 12, 15, 4, 59) << true;
    QTest::newRow("Tue 06:00 morning") << week << utc(2026, 12, 15, 5, 0) << false;
    QTest::newRow("Wed 12:00 working day") << week << utc(2026, 12, 16, 11, 0) << false;
    QTest::newRow("Sat 05:00 night of Friday") << week << utc(2026, 12, 19, 4, 0) << true;
    QTest::newRow("Sat 12:00 weekend") << week << utc(2026, 12, 19, 11, 0) << true;
    QTest::newRow("Sun 23:59 weekend") << week << utc(2026, 12, 20, 22, 59) << true;
    // Sunday's whole day ends at midnight; no weekday evening began on Sunday.
    QTest::newRow("Mon 00:00 after the weekend") << week << utc(2026, 12, 20, 23, 0) << false;
    QTest::newRow("empty schedule") << QString() << utc(2026, 12, 19, 11, 0) << false;
    // The range wraps around the end of the week and covers Friday, Saturday, Sunday and Monday.
    QTest::newRow("range over the weekend, Mon") << "Fri-Mon" << utc(2026, 12, 14, 11, 0) << true;
    QTest::newRow("range over the weekend, Tue") << "Fri-Mon" << utc(2026, 12, 15, 11, 0) << false;
    // An entry without days holds for every day; this one is a Wednesday.
    QTest::newRow("every day, 23:30") << "22:00-06:00" << utc(2026, 12, 16, 22, 30) << true;
    QTest::newRow("end of day, 23:59") << "Sat 18:00-24:00" << utc(2026, 12, 19, 22, 59) << true;
    QTest::newRow("end of day, Sun 00:00") << "Sat 18:00-24:00" << utc(2026, 12, 19, 23, 0) << false;

    // Clocks go forward on Sun 2026-03-29 at 02:00 local (01:00 UTC) to 03:00.
    const QString aroundSpring = QStringLiteral("Sun 01:30-03:30");
    QTest::newRow("spring: 01:59 before the change") << aroundSpring << utc(2026, 3, 29, 0, 59) << true;
    // One minute after the row before, the clock has jumped from 01:59 to 03:00, still inside the
    // span. It lasts one hour in real time that day, from 00:30 to 01:30 UTC.
    QTest::newRow("spring: 03:00 right after") << aroundSpring << utc(2026, 3, 29, 1, 0) << true;
    QTest::newRow("spring: 03:30 end") << aroundSpring << utc(2026, 3, 29, 1, 30) << false;
    // The clock never shows 02:00 to 02:30 on this day. At 01:00 UTC it already reads 03:00, so
    // the span does not occur, nor is it moved to a later time.
    QTest::newRow("spring: the hour that is skipped") << "Sun 02:00-02:30" << utc(2026, 3, 29, 1, 0) << false;
    QTest::newRow("spring: night span, 05:59") << "Sat 22:00-06:00" << utc(2026, 3, 29, 3, 59) << true;
    // Local time is now UTC + 2, so 04:00 UTC is 06:00. The night is an hour shorter, but it still
    // ends by the wall clock.
    QTest::newRow("spring: night span, 06:00") << "Sat 22:00-06:00" << utc(2026, 3, 29, 4, 0) << false;
    // Clocks go back on Sun 2026-10-25 at 03:00 local (01:00 UTC) to 02:00: 02:xx comes twice.
    const QString repeated = QStringLiteral("Sun 02:00-02:30");
    // 00:15 UTC is 02:15 at UTC + 2, and 01:15 UTC is 02:15 again at UTC + 1. The span is quiet
    // both times, with a gap between them from 02:30 until the clocks go back.
    QTest::newRow("autumn: 02:15 the first time") << repeated << utc(2026, 10, 25, 0, 15) << true;
    QTest::newRow("autumn: 02:45 the first time") << repeated << utc(2026, 10, 25, 0, 45) << false;
    QTest::newRow("autumn: 02:15 the second time") << repeated << utc(2026, 10, 25, 1, 15) << true;
    QTest::newRow("autumn: 02:45 the second time") << repeated << utc(2026, 10, 25, 1, 45) << false;
    QTest::newRow("autumn: night span, 05:59") << "Sat 22:00-06:00" << utc(2026, 10, 25, 4, 59) << true;
    // The night began at UTC + 2 and ends at UTC + 1, so it runs from 20:00 to 05:00 UTC, nine
    // hours in place of eight.
    QTest::newRow("autumn: night span, 06:00") << "Sat 22:00-06:00" << utc(2026, 10, 25, 5, 0) << false;
}

void TestQuietSchedule::isQuiet()
{
    QFETCH(QString, schedule);
    QFETCH(QDateTime, utc);
    QFETCH(bool, quiet);
    const QuietSchedule::ParseResult parsed = QuietSchedule::parse(schedule);
    // Stops the row if its schedule does not parse, before the optional is dereferenced.
    QVERIFY(parsed.schedule);
    QCOMPARE(parsed.schedule->isQuiet(utc), quiet);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestQuietSchedule)
#include "tst_quietschedule.moc"
