/*
 * Checks, row by row, how a mail report is put together from device log lines. collectLog gathers
 * the lines with a given prefix into one CRLF-ended text up to a length limit, and
 * FilterByResendInterval then cuts such a text down to the devices whose resend interval has
 * passed. The filter changes both the text and the device table in place, so its rows state the
 * expected text and which devices get LastSeen set to the current time. That time is passed in, so
 * no result depends on the real clock. Values in a row must follow the order of the addColumn
 * calls.
 */
#include "config/numericvalue.h"
#include "notify/reportassembly.h"

#include <QTest>

using inventory::DeviceEntry;
using inventory::DeviceTable;

namespace {

// Builds the expected texts. An empty list gives an empty text, while an empty entry still adds
// its own line end.
QString crlfJoined(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

QString logLine(const QString &status, const QString &address, const QString &name)
{
    return status + QStringLiteral("- Date/Time: 12/16/2026 10:00:00 AM, IP: ") + address +
           QStringLiteral(" (") + name + QStringLiteral("/1), Time : 0 ms");
}

// All times fall on one day in local time, so rows differ only by the clock time. The text must
// have the form hh:mm:ss, or the time is invalid.
QDateTime at(const QString &hhmmss)
{
    return QDateTime(QDate(2026, 12, 16), QTime::fromString(hhmmss, QStringLiteral("hh:mm:ss")));
}

// Pairs the two lists by index, so lastSeen needs at least as many entries as addresses. Devices
// are named Dev0, Dev1 and so on, unlike the names in the log lines, so a line can be matched to
// its device only by address.
struct TableFixture
{
    DeviceTable table;

    TableFixture(const QStringList &addresses, const QList<QDateTime> &lastSeen)
    {
        for (qsizetype i = 0; i < addresses.size(); ++i)
            table.Devices.append(
                {addresses.at(i), QStringLiteral("Dev") + QString::number(i), qint16(i + 1), lastSeen.at(i)});
    }
};

} // namespace

class TestReportAssembly : public QObject
{
    Q_OBJECT

private slots:
    void collectLog_data();
    void collectLog();
    void collectLogTooLarge_data();
    void collectLogTooLarge();
    void filter_data();
    void filter();
    void filterOverflow_data();
    void filterOverflow();
};

void TestReportAssembly::collectLog_data()
{
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("taken");

    const QString okA = logLine(QStringLiteral("OK"), QStringLiteral("10.0.0.1"), QStringLiteral("A"));
    const QString erB = logLine(QStringLiteral("ER"), QStringLiteral("10.0.0.2"), QStringLiteral("B"));
    const QString erC = logLine(QStringLiteral("ER"), QStringLiteral("10.0.0.3"), QStringLiteral("C"));
    // mid(4) drops "ER- ", so this line differs from erB only in the case of its status.
    const QString lowerEr = QStringLiteral("er- ") + erB.mid(4);

    QTest::newRow("empty log, ER") << QStringList{} << QStringLiteral("ER") << QStringList{};
    QTest::newRow("empty log, all") << QStringList{} << QString() << QStringList{};
    QTest::newRow("ER takes only failure lines")
        << QStringList{okA, erB, okA, erC} << QStringLiteral("ER") << QStringList{erB, erC};
    QTest::newRow("lower-case er is not taken")
        << QStringList{lowerEr, erC} << QStringLiteral("ER") << QStringList{erC};
    QTest::newRow("empty prefix takes all in order")
        << QStringList{erC, okA, erB} << QString() << QStringList{erC, okA, erB};
    // Three line ends are expected: the empty entries count as lines.
    QTest::newRow("empty entries kept under empty prefix")
        << QStringList{QString(), okA, QString()} << QString() << QStringList{QString(), okA, QString()};
    QTest::newRow("log order kept") << QStringList{erC, okA, erB} << QStringLiteral("ER")
                                    << QStringList{erC, erB};
    // "ER" lacks the dash of the prefix and must be passed over, although the prefix is longer
    // than the entry.
    QTest::newRow("entry shorter than prefix")
        << QStringList{QStringLiteral("ER"), QStringLiteral("ER-x")} << QStringLiteral("ER-")
        << QStringList{QStringLiteral("ER-x")};
    QTest::newRow("entry equal to prefix") << QStringList{QStringLiteral("ER"), QStringLiteral("E")}
                                           << QStringLiteral("ER") << QStringList{QStringLiteral("ER")};
    QTest::newRow("prefix only at the start")
        << QStringList{QStringLiteral("OK- ER- x")} << QStringLiteral("ER") << QStringList{};
}

void TestReportAssembly::collectLog()
{
    QFETCH(QStringList, log);
    QFETCH(QString, prefix);
    QFETCH(QStringList, taken);

    const QString report = notify::collectLog(log, prefix);
    QCOMPARE(report, crlfJoined(taken));
    // None of the entries contains a line end itself, so the number of CRLF pairs equals the
    // number of lines taken.
    QCOMPARE(report.count(QStringLiteral("\r\n")), taken.size());
}

void TestReportAssembly::collectLogTooLarge_data()
{
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<qsizetype>("maxLength");
    QTest::addColumn<QStringList>("expectedLines");

    const QString tooLarge = notify::logTooLargeLine();
    // Each of these lines has 10 characters and takes 12 with its line end; the limits below are
    // built on that.
    const QString ten1 = QStringLiteral("ER-1234567");
    const QString ten2 = QStringLiteral("ER-2345678");
    const QString ten3 = QStringLiteral("ER-3456789");
    const QString ok = QStringLiteral("OK-4567890");

    // 2 x 12 = 24 characters: a text that just reaches the limit is still whole.
    QTest::newRow("all fit exactly") << QStringList{ten1, ten2} << QString() << qsizetype(24)
                                     << QStringList{ten1, ten2};
    // The third line would make 36, over 30. The two lines that fit stay, and the notice goes in
    // front of them without counting toward the limit.
    QTest::newRow("third line cut") << QStringList{ten1, ten2, ten3} << QString() << qsizetype(30)
                                    << QStringList{tooLarge, ten1, ten2};
    // Line ends count: 12 is over 11 although the line alone would fit, so only the notice
    // remains.
    QTest::newRow("first line already too long")
        << QStringList{ten1} << QString() << qsizetype(11) << QStringList{tooLarge};
    QTest::newRow("lines not taken do not count")
        << QStringList{ok, ok, ten1, ok} << QStringLiteral("ER") << qsizetype(12) << QStringList{ten1};
    // The first ER line fills 12 of 20, the second would make 24 and is left out; the skipped OK
    // lines use up nothing.
    QTest::newRow("cut keeps earlier taken lines") << QStringList{ok, ten1, ok, ten2} << QStringLiteral("ER")
                                                   << qsizetype(20) << QStringList{tooLarge, ten1};
}

void TestReportAssembly::collectLogTooLarge()
{
    QFETCH(QStringList, log);
    QFETCH(QString, prefix);
    QFETCH(qsizetype, maxLength);
    QFETCH(QStringList, expectedLines);

    QCOMPARE(notify::collectLog(log, prefix, maxLength), crlfJoined(expectedLines));
    // Pins the exact wording, spelling included, because the rows take the notice from the
    // function itself.
    QCOMPARE(notify::logTooLargeLine(), QStringLiteral("The log size is to large."));
}

void TestReportAssembly::filter_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QList<QDateTime>>("lastSeen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QList<bool>>("stamped");

    const QString a1 = QStringLiteral("10.0.0.1");
    const QString a15 = QStringLiteral("10.0.0.15");
    const QString a2 = QStringLiteral("10.0.0.2");
    const QString l1 = logLine(QStringLiteral("ER"), a1, QStringLiteral("One"));
    const QString l15 = logLine(QStringLiteral("ER"), a15, QStringLiteral("Fifteen"));
    const QString l2 = logLine(QStringLiteral("ER"), a2, QStringLiteral("Two"));
    // With now at 10:30, a device last seen at this time has gone 30 minutes, so it is due for the
    // interval of 10 used in many rows.
    const QDateTime ten = at(QStringLiteral("10:00:00"));
    const QDateTime now = at(QStringLiteral("10:30:00"));
    const QString ten10 = QStringLiteral("10");

    // The device is due, yet with an empty text the filter must not stamp it.
    QTest::newRow("empty text untouched") << ten10 << QStringList{a1} << QList<QDateTime>{ten} << QString()
                                          << now << QString() << QList<bool>{false};
    // A text without any CRLF holds no complete line: it is emptied, and the due device keeps its
    // LastSeen.
    QTest::newRow("no CR LF empties, table untouched")
        << ten10 << QStringList{a1} << QList<QDateTime>{ten} << l1 << now << QString() << QList<bool>{false};
    // 10:25 plus 10 minutes is 10:35, after now.
    QTest::newRow("not due keeps LastSeen and line")
        << ten10 << QStringList{a1} << QList<QDateTime>{at(QStringLiteral("10:25:00"))} << crlfJoined({l1})
        << now << QString() << QList<bool>{false};
    // Being due is enough for the stamp; the text only decides whether a line is sent.
    QTest::newRow("due without a line still stamped")
        << ten10 << QStringList{a2} << QList<QDateTime>{ten} << crlfJoined({l1}) << now << QString()
        << QList<bool>{true};
    QTest::newRow("due with a line") << ten10 << QStringList{a1} << QList<QDateTime>{ten} << crlfJoined({l1})
                                     << now << crlfJoined({l1}) << QList<bool>{true};
    // Both times are cut to the minute before they are compared: 10:09 - 10:00 is 9 minutes, one
    // too few.
    QTest::newRow("10:00:59 + 10 not due at 10:09:59")
        << ten10 << QStringList{a1} << QList<QDateTime>{at(QStringLiteral("10:00:59"))} << crlfJoined({l1})
        << at(QStringLiteral("10:09:59")) << QString() << QList<bool>{false};
    // 10:10 - 10:00 makes 10 minutes, so the device is due although only 9 minutes and 1 second
    // have passed.
    QTest::newRow("10:00:59 + 10 due at 10:10:00")
        << ten10 << QStringList{a1} << QList<QDateTime>{at(QStringLiteral("10:00:59"))} << crlfJoined({l1})
        << at(QStringLiteral("10:10:00")) << crlfJoined({l1}) << QList<bool>{true};
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // 30 seconds before the epoch belongs to minute -1, so 1 minute has passed by minute 0. A
    // division that rounds toward zero would put both in minute 0 and the device would not be due.
    QTest::newRow("minute cut before 1970 too")
        << QStringLiteral("1") << QStringList{a1} << QList<QDateTime>{epoch.addSecs(-30)} << crlfJoined({l1})
        << epoch << crlfJoined({l1}) << QList<bool>{true};
    // With an interval of 0, a device seen in this very minute is due; one seen at 10:31 has -1
    // minutes elapsed and is not.
    QTest::newRow("abc counts as 0, future LastSeen not due")
        << QStringLiteral("abc") << QStringList{a1, a2}
        << QList<QDateTime>{now, at(QStringLiteral("10:31:00"))} << crlfJoined({l1, l2}) << now
        << crlfJoined({l1}) << QList<bool>{true, false};
    // 2 minutes have passed for the first device and 1 for the second, so only an interval of 2
    // gives this result. With the next row it shows that halves round to the even number.
    QTest::newRow("2.5 counts as 2") << QStringLiteral("2.5") << QStringList{a1, a2}
                                     << QList<QDateTime>{at(QStringLiteral("10:28:00")),
                                                         at(QStringLiteral("10:29:00"))}
                                     << crlfJoined({l1, l2}) << now << crlfJoined({l1})
                                     << QList<bool>{true, false};
    // 3 minutes are not enough and 4 are, so the interval must have become 4.
    QTest::newRow("3.5 counts as 4") << QStringLiteral("3.5") << QStringList{a1, a2}
                                     << QList<QDateTime>{at(QStringLiteral("10:27:00")),
                                                         at(QStringLiteral("10:26:00"))}
                                     << crlfJoined({l1, l2}) << now << crlfJoined({l2})
                                     << QList<bool>{false, true};
    QTest::newRow("whole address field: .1 never takes .15's line")
        << ten10 << QStringList{a1, a15} << QList<QDateTime>{ten, ten} << crlfJoined({l15, l1}) << now
        << crlfJoined({l1, l15}) << QList<bool>{true, true};
    QTest::newRow("address that only prefixes another finds nothing")
        << ten10 << QStringList{a1} << QList<QDateTime>{ten} << crlfJoined({l15}) << now << QString()
        << QList<bool>{true};
    QTest::newRow("table order, not log order")
        << ten10 << QStringList{a2, a1} << QList<QDateTime>{ten, ten} << crlfJoined({l1, l2}) << now
        << crlfJoined({l2, l1}) << QList<bool>{true, true};
    // A line is not used up when a device takes it, so two entries with one address each get a
    // copy.
    QTest::newRow("same address twice takes the line twice")
        << ten10 << QStringList{a1, a1} << QList<QDateTime>{ten, ten} << crlfJoined({l1}) << now
        << crlfJoined({l1, l1}) << QList<bool>{true, true};
    // The notice carries no address, so it is dropped from the text while the due device is still
    // stamped.
    QTest::newRow("too-large line matches no device")
        << QStringLiteral("0") << QStringList{a1} << QList<QDateTime>{ten}
        << crlfJoined({notify::logTooLargeLine()}) << now << QString() << QList<bool>{true};
    // Last seen 3 minutes ahead gives -3 elapsed, which is not below -5.
    QTest::newRow("negative interval: future within it is due")
        << QStringLiteral("-5") << QStringList{a1} << QList<QDateTime>{at(QStringLiteral("10:33:00"))}
        << crlfJoined({l1}) << now << crlfJoined({l1}) << QList<bool>{true};
    // An invalid LastSeen must be due even for the largest interval allowed.
    QTest::newRow("never seen counts as long ago")
        << QStringLiteral("32767") << QStringList{a1} << QList<QDateTime>{QDateTime()} << crlfJoined({l1})
        << now << crlfJoined({l1}) << QList<bool>{true};
}

void TestReportAssembly::filter()
{
    QFETCH(QString, interval);
    QFETCH(QStringList, addresses);
    QFETCH(QList<QDateTime>, lastSeen);
    QFETCH(QString, text);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    QFETCH(QList<bool>, stamped);

    TableFixture fixture(addresses, lastSeen);
    // text and fixture.table go in as the row's input and come out changed; the checks below
    // compare them with the row's expectations.
    const notify::FilterResult result = notify::FilterByResendInterval(text, interval, fixture.table, now);

    QVERIFY(result.ok);
    QCOMPARE(text, expected);
    QCOMPARE(fixture.table.Devices.size(), addresses.size());
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        // A device that was not stamped must keep its exact earlier value, seconds included; the
        // cut to the minute is for comparing only.
        const QDateTime want = stamped.at(i) ? now : lastSeen.at(i);
        QVERIFY2(fixture.table.Devices.at(i).LastSeen == want,
                 qPrintable(QStringLiteral("device %1").arg(i)));
        QCOMPARE(fixture.table.Devices.at(i).Address, addresses.at(i));
    }
}

// The interval has to fit a signed 16-bit number, -32768 to 32767, after rounding.
void TestReportAssembly::filterOverflow_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("overflows");

    QTest::newRow("32767 fits") << QStringLiteral("32767") << false;
    QTest::newRow("-32768 fits") << QStringLiteral("-32768") << false;
    QTest::newRow("32768 overflows") << QStringLiteral("32768") << true;
    // The half rounds to the even 32768, one above the largest value, so the range check comes
    // after the rounding.
    QTest::newRow("32767.5 rounds over") << QStringLiteral("32767.5") << true;
    QTest::newRow("-40000 overflows") << QStringLiteral("-40000") << true;
}

void TestReportAssembly::filterOverflow()
{
    QFETCH(QString, interval);
    QFETCH(bool, overflows);

    const QDateTime seen = at(QStringLiteral("09:00:00"));
    const QDateTime now = at(QStringLiteral("10:00:00"));
    TableFixture fixture({QStringLiteral("10.0.0.1")}, {seen});
    const QString original =
        crlfJoined({logLine(QStringLiteral("ER"), QStringLiteral("10.0.0.1"), QStringLiteral("A"))});
    QString text = original;

    const notify::FilterResult result = notify::FilterByResendInterval(text, interval, fixture.table, now);

    QCOMPARE(result.ok, !overflows);
    if (overflows) {
        // On overflow the caller gets the number and text of the error, and neither the report nor
        // LastSeen may have changed.
        QCOMPARE(result.errorNumber, config::OverflowErrorNumber);
        QCOMPARE(result.description, config::overflowDescription());
        QCOMPARE(text, original);
        QCOMPARE(fixture.table.Devices.at(0).LastSeen, seen);
    } else {
        // 60 minutes elapsed: due only for the intervals not above it.
        const bool due = config::numericValue(interval, config::NumericWidth::Int16).value <= 60;
        // The two fitting rows take different branches: 32767 is above 60, so the text is emptied
        // and LastSeen stays, while -32768 is below it, so the line is kept and the device
        // stamped.
        QCOMPARE(text, due ? original : QString());
        QCOMPARE(fixture.table.Devices.at(0).LastSeen, due ? now : seen);
    }
}

QTEST_GUILESS_MAIN(TestReportAssembly)
#include "tst_reportassembly.moc"
