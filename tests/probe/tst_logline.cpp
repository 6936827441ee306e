// The device log line format and the device log itself.

#include "probe/devicelog.h"
#include "probe/logline.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace probe;
using namespace Qt::StringLiterals;

namespace {
// The line end a text stream puts on disk for '\n': Windows' C runtime writes "\r\n", as every
// program there does for a text file or the console.
#ifdef Q_OS_WIN
const QByteArray LineEnd = "\r\n";
#else
const QByteArray LineEnd = "\n";
#endif
} // namespace

// The format tests come in pairs: a slot ending in _data fills a table and the slot of the same
// name runs once for each of its rows, fetching columns by name. The log tests build a DeviceLog
// of their own, so no state passes from one slot to the next.
class TestLogLine : public QObject
{
    Q_OBJECT

private slots:
    void timeFormatDropsZone_data();
    void timeFormatDropsZone();
    void dateTimeText_data();
    void dateTimeText();
    void line_data();
    void line();

    void logAppendsAndSignals();
    void logClearSignalsAndKeepsAppending();
    void logEchoesEachLineFlushed();
    void dateTimeTextFollowsEveryChange();
};

void TestLogLine::timeFormatDropsZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // Qt's long formats end in a zone field "t", bare, bracketed or after a quoted literal.
    QTest::newRow("en_US, after AM/PM") << "en_US"
                                        << "h:mm:ss AP";
    QTest::newRow("de_DE") << "de_DE"
                           << "HH:mm:ss";
    QTest::newRow("fa_IR, bracketed zone") << "fa_IR"
                                           << "H:mm:ss";
    // Only the space and the zone field go from the end; the quoted literal and its full stop
    // belong to the time and stay.
    QTest::newRow("bg_BG, quoted literal kept") << "bg_BG"
                                                << "H:mm:ss 'ч'.";
    QTest::newRow("C") << "C"
                       << "HH:mm:ss";
}

void TestLogLine::timeFormatDropsZone()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QLocale l(locale);
    // Locale data comes with Qt and can change. Without a zone field in the long format, a row
    // would pass even if logTimeFormat() removed nothing.
    QVERIFY2(l.timeFormat(QLocale::LongFormat).contains(u't'),
             "the fixture needs a format with a zone field");
    QCOMPARE(logTimeFormat(l), expected);
}

void TestLogLine::dateTimeText_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    // Day 14 cannot be a month, so a swapped day and month shows in the text. The plain de_DE row
    // uses 2 January and 07:08:09 instead, to show the leading zeros.
    const QDate day(2024, 12, 14);
    QTest::newRow("en_US evening") << "en_US" << QDateTime(day, QTime(23, 46, 5)) << "12/14/24 11:46:05 PM";
    // The smallest time that is still printed. Hour 0 reads as 12 on the AM/PM clock, so 00:00:01
    // gives 12:00:01 AM.
    QTest::newRow("en_US one second past midnight")
        << "en_US" << QDateTime(day, QTime(0, 0, 1)) << "12/14/24 12:00:01 AM";
    QTest::newRow("en_US midnight: date alone") << "en_US" << QDateTime(day, QTime(0, 0, 0)) << "12/14/24";
    QTest::newRow("midnight with milliseconds still counts as midnight")
        << "de_DE" << QDateTime(day, QTime(0, 0, 0, 500)) << "14.12.24";
    QTest::newRow("de_DE") << "de_DE" << QDateTime(QDate(2025, 1, 2), QTime(7, 8, 9)) << "02.01.25 07:08:09";
    // At noon minute and second are both zero but the hour is not, so the time must stay. A
    // midnight check that left out the hour would fail here.
    QTest::newRow("fr_FR noon") << "fr_FR" << QDateTime(day, QTime(12, 0, 0)) << "14/12/2024 12:00:00";
    QTest::newRow("fr_FR last second")
        << "fr_FR" << QDateTime(day, QTime(23, 59, 59)) << "14/12/2024 23:59:59";
}

void TestLogLine::dateTimeText()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    // The probe:: is needed: inside this class the bare name finds the test slot, which takes no
    // arguments.
    QCOMPARE(probe::dateTimeText(when, QLocale(locale)), expected);
}

void TestLogLine::line_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    // An int column, so that the plain literals of the rows match its type. line() narrows the
    // value to qint16, so a row must stay within -32768 to 32767.
    QTest::addColumn<int>("machNo");
    QTest::addColumn<qint32>("rtt");
    QTest::addColumn<QString>("expected");
    // The de_DE text of the moment that line() passes in, 2024-12-14 23:46:05. Change the two
    // together.
    const QString stamp = QStringLiteral("14.12.24 23:46:05");
    QTest::newRow("answered") << true << "192.168.0.20"
                              << "Front Door" << 3 << 1
                              << u"OK- Date/Time: "_s + stamp +
                                     u", IP: 192.168.0.20 (Front Door/3), Time : 1 ms"_s;
    QTest::newRow("failed") << false << "127.0.0.9"
                            << "Gate" << 12 << 0
                            << u"ER- Date/Time: "_s + stamp + u", IP: 127.0.0.9 (Gate/12), Time : 0 ms"_s;
    QTest::newRow("negative MachNo") << false << "127.0.0.2"
                                     << "Dock" << -7 << 5
                                     << u"ER- Date/Time: "_s + stamp +
                                            u", IP: 127.0.0.2 (Dock/-7), Time : 5 ms"_s;
    QTest::newRow("lowest MachNo") << true << "127.0.0.2"
                                   << "Dock" << -32768 << 5
                                   << u"OK- Date/Time: "_s + stamp +
                                          u", IP: 127.0.0.2 (Dock/-32768), Time : 5 ms"_s;
    // The name goes in unescaped, so "A/B) (C" with number 0 gives "(A/B) (C/0)". A reader of the
    // log cannot rely on the first slash or bracket to find where the name ends.
    QTest::newRow("slash and bracket in the name")
        << true << "127.0.0.3"
        << "A/B) (C" << 0 << 2
        << u"OK- Date/Time: "_s + stamp + u", IP: 127.0.0.3 (A/B) (C/0), Time : 2 ms"_s;
    // The separators stay when the fields are empty: two spaces after "IP:" and a bare "(/1)".
    QTest::newRow("empty name and address")
        << false << ""
        << "" << 1 << 0 << u"ER- Date/Time: "_s + stamp + u", IP:  (/1), Time : 0 ms"_s;
    QTest::newRow("address written as given")
        << false << " 0x7f.1 "
        << "Hex" << 4 << 0 << u"ER- Date/Time: "_s + stamp + u", IP:  0x7f.1  (Hex/4), Time : 0 ms"_s;
    QTest::newRow("round-trip time is signed")
        << true << "127.0.0.4"
        << "N" << 1 << -1 << u"OK- Date/Time: "_s + stamp + u", IP: 127.0.0.4 (N/1), Time : -1 ms"_s;
}

void TestLogLine::line()
{
    QFETCH(bool, answered);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(int, machNo);
    QFETCH(qint32, rtt);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2024, 12, 14), QTime(23, 46, 5));
    // The locale is fixed, so the result does not depend on the settings of the machine running
    // the test.
    QCOMPARE(
        deviceLogLine(answered, when, address, name, qint16(machNo), rtt, QLocale(QStringLiteral("de_DE"))),
        expected);
}

void TestLogLine::logAppendsAndSignals()
{
    DeviceLog log;
    log.setEchoStream(nullptr);
    QSignalSpy appended(&log, &DeviceLog::lineAppended);
    log.append(QStringLiteral("first"));
    log.append(QStringLiteral("second"));
    QCOMPARE(log.lines(), QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    QCOMPARE(log.count(), 2);
    // No event loop runs before this check, so lineAppended must have been emitted, once per line,
    // by the time append() returns.
    QCOMPARE(appended.count(), 2);
    QCOMPARE(appended.at(1).at(0).toString(), QStringLiteral("second"));
}

void TestLogLine::logClearSignalsAndKeepsAppending()
{
    DeviceLog log;
    log.setEchoStream(nullptr);
    QSignalSpy cleared(&log, &DeviceLog::cleared);
    log.append(QStringLiteral("old"));
    log.clear();
    QCOMPARE(cleared.count(), 1);
    QVERIFY(log.lines().isEmpty());
    log.append(QStringLiteral("new"));
    QCOMPARE(log.lines(), QStringList({QStringLiteral("new")}));
}

void TestLogLine::logEchoesEachLineFlushed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("echo.txt"));
    // Text mode is what turns '\n' into "\r\n" on Windows, and LineEnd counts on it.
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
    QVERIFY(file);
    // What another process reading the stream sees, not what the stream still buffers.
    auto onDisk = [&path] {
        // Opened afresh at each call and without QIODevice::Text, so the line ends are compared as
        // the bytes on disk. The fallback text makes a failed open differ from an empty file.
        QFile reader(path);
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray("<unreadable>");
    };
    {
        DeviceLog log;
        log.setEchoStream(file);
        // A burst larger than the stream's buffer, appended in one turn of the event loop.
        QByteArray expected;
        // With a one-byte line end this comes to 30890 bytes: 2000 times 12 fixed bytes plus 6890
        // digits.
        for (int i = 0; i < 2000; ++i) {
            const QString line = QStringLiteral("OK- device %1").arg(i);
            log.append(line);
            expected += line.toLatin1() + LineEnd;
        }
        // The disk is looked at only after a turn of the event loop, which leaves the log free to
        // gather lines and write them together. The test never flushes the stream itself, so what
        // is found there was flushed by the log.
        QCoreApplication::processEvents();
        QCOMPARE(onDisk(), expected);

        // Each control character becomes one space, so "\r\n" leaves two between "two" and
        // "three".
        log.append(QStringLiteral("ER- two\r\nthree"));
        // Clearing comes before the event loop has turned, when the line above may still be
        // waiting to be written. It must reach the file all the same.
        log.clear();
        log.append(QStringLiteral("ER- four"));
        QCoreApplication::processEvents();
        expected += "ER- two  three" + LineEnd + "ER- four" + LineEnd;
        // Clearing the list does not touch the record; a line break inside a line stays on its line.
        QCOMPARE(onDisk(), expected);

        // Lines appended just before the log goes are not lost with it.
        log.append(QStringLiteral("OK- last"));
    }
    // The block has ended without another turn of the event loop, so the log's destructor has to
    // have written the last line. This must be checked before fclose(), which would flush the
    // stream and hide a missing flush.
    QVERIFY(onDisk().endsWith(QByteArray("ER- four" + LineEnd + "OK- last" + LineEnd)));
    std::fclose(file);
}

void TestLogLine::dateTimeTextFollowsEveryChange()
{
    // Texts are reused between calls: each change of second, date or locale must still show.
    const QLocale de(QStringLiteral("de_DE"));
    const QLocale us(QStringLiteral("en_US"));
    const QDate day(2024, 12, 14);
    struct Step
    {
        QDateTime when;
        QLocale locale;
    };
    // The order matters, as each step is set against the text left by the one before. The first
    // two differ only in milliseconds and share a text; then the second, the date alone and the
    // locale alone change. After the invalid date and time, the first moment returns and must not
    // get a stale text.
    const QList<Step> steps = {
        {QDateTime(day, QTime(23, 46, 5, 1)), de},
        {QDateTime(day, QTime(23, 46, 5, 999)), de},
        {QDateTime(day, QTime(23, 46, 6, 0)), de},
        {QDateTime(day.addDays(1), QTime(23, 46, 6)), de},
        {QDateTime(day.addDays(1), QTime(23, 46, 6)), us},
        {QDateTime(day.addDays(1), QTime(0, 0, 0, 500)), us},
        {QDateTime(day.addDays(1), QTime(0, 0, 1)), us},
        {QDateTime(day.addDays(1), QTime(0, 0, 1)), de},
        {QDateTime(), de},
        {QDateTime(day, QTime(23, 46, 5, 1)), de},
    };
    for (const Step &step : steps) {
        const QTime time = step.when.time();
        const QString date = step.locale.toString(step.when.date(), QLocale::ShortFormat);
        // Worked out anew at each step, with nothing kept between steps. An invalid time has an
        // hour of -1, so the step without a date takes the branch with the time.
        const QString expected = time.hour() != 0 || time.minute() != 0 || time.second() != 0
                                     ? date + u' ' + step.locale.toString(time, logTimeFormat(step.locale))
                                     : date;
        QCOMPARE(probe::dateTimeText(step.when, step.locale), expected);
    }
}

QTEST_GUILESS_MAIN(TestLogLine)
#include "tst_logline.moc"
