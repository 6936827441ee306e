// The exposition as Prometheus reads it: promtool judges the syntax and the conventions, the
// test's own reader takes label values and numbers back apart.
#include "expositionparser.h"
#include "metrics/rendermetrics.h"
#include "promtool.h"

#include <QLocale>
#include <QSet>
#include <QTest>

using metrics::DeviceMetrics;
using metrics::MetricsSnapshot;
using metrics::renderMetrics;
using State = DeviceMetrics::State;

namespace {

// The 123 ms make a timestamp that is cut to whole seconds fail in numbersAreExact(), which wants
// the fraction back.
const QDateTime At = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC); // 1700000000.123

// The order matters: deviceFamiliesFollowState_data() takes these by index, and
// everyFamilyIsDeclaredOnce() treats index 3 as the family that silent devices alone have.
const QStringList DeviceFamilies = {
    QStringLiteral("telvar_device_up"),
    QStringLiteral("telvar_device_rtt_seconds"),
    QStringLiteral("telvar_device_last_answer_timestamp_seconds"),
    QStringLiteral("telvar_device_silent_since_timestamp_seconds"),
};

// Per-device families every probed device has, 0 or 1.
const QStringList HoldFamilies = {
    QStringLiteral("telvar_device_muted"),
    QStringLiteral("telvar_device_acknowledged"),
    QStringLiteral("telvar_device_unreachable"),
};

// Fills in identity and state and leaves round trip, timestamps and flags at their defaults, so a
// test sets just the fields it is about.
DeviceMetrics device(const QString &address, const QString &name, qint16 machNo, State state)
{
    DeviceMetrics d;
    d.address = address;
    d.name = name;
    d.machNo = machNo;
    d.state = state;
    return d;
}

// An empty result means promtool accepted the text; otherwise the result is the message to show.
// Callers keep it in a local variable because QVERIFY2 reads it through constData(). A promtool
// that did not run also yields a message, so it cannot pass for an accepted text.
QByteArray promtoolVerdict(const QByteArray &text)
{
    const promtool::Result result = promtool::checkMetrics(text);
    if (!result.ran)
        return "promtool did not run";
    if (result.exitCode != 0)
        return "promtool exit " + QByteArray::number(result.exitCode) + ": " + result.output;
    return QByteArray();
}

} // namespace

// Qt Test pairs a test slot with the slot of the same name plus _data and runs it once per row, so
// the two must be renamed together.
class tst_RenderMetrics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mutedAndAcknowledged_data();
    void mutedAndAcknowledged();
    void hostileTextSurvives_data();
    void hostileTextSurvives();
    void deviceFamiliesFollowState_data();
    void deviceFamiliesFollowState();
    void optionalFamilies_data();
    void optionalFamilies();
    void numbersAreExact();
    void everyFamilyIsDeclaredOnce();
};

// Qt Test runs this slot first and skips the test functions if it fails. A machine without
// promtool thus gives one clear message instead of a failure for row after row.
void tst_RenderMetrics::initTestCase()
{
    QVERIFY2(!promtool::path().isEmpty(), "promtool is missing (Debian package prometheus)");
}

// Each text is used as address, name and version at once, so one row covers the escaping of three
// labels.
void tst_RenderMetrics::hostileTextSurvives_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("double quotes") << QStringLiteral("Gate \"North\"");
    QTest::newRow("backslashes") << QStringLiteral("C:\\Temp\\new\\");
    QTest::newRow("escape look-alikes") << QStringLiteral("\\n \\\" \\\\");
    // These characters already look like escapes. They must come back as a backslash and a letter
    // or sign, which fails if the renderer escapes backslashes after it has added its own.
    QTest::newRow("line feed") << QStringLiteral("first\nsecond\n");
    QTest::newRow("carriage return") << QStringLiteral("a\r\nb\r");
    QTest::newRow("tab") << QStringLiteral("Hall\t3");
    QTest::newRow("non-ASCII") << QStringLiteral("Zähler Büro – 東京 😀");
    // Commas, braces and equals signs need no escape inside a quoted value, but they show up a
    // reader or writer that ignores the quotes.
    QTest::newRow("label syntax") << QStringLiteral("a,b=\"c\"},d{e=");
    QTest::newRow("hash and blanks") << QStringLiteral(" # TYPE x counter ");
    QTest::newRow("empty") << QString();
    // Text that is no valid UTF-16 must still come out as valid UTF-8.
    QTest::newRow("lone surrogate") << (QStringLiteral("half ") + QChar(0xD800) + QStringLiteral(" pair"));
}

// Renders the text, lets promtool judge the syntax, then reads the labels back to see that the
// content is intact. Both steps are needed, since output can be valid and still carry the wrong
// text.
void tst_RenderMetrics::hostileTextSurvives()
{
    QFETCH(QString, text);
    MetricsSnapshot snapshot;
    snapshot.devices.push_back(device(text, text, 7, State::Silent));
    snapshot.devices.back().silentSince = At;
    // The fixed address and the added "!" keep the labels of the two devices apart even when the
    // text is empty. The negative number shows that machno keeps its sign.
    snapshot.devices.push_back(
        device(QStringLiteral("127.0.0.1"), text + QStringLiteral("!"), -3, State::Answering));
    snapshot.devices.back().rttSeconds = 0.002;
    snapshot.version = text;

    const QByteArray out = renderMetrics(snapshot);
    const QByteArray verdict = promtoolVerdict(out);
    QVERIFY2(verdict.isEmpty(), verdict.constData());

    // What a reader gets back is the text as UTF-8 can carry it.
    const QString expected = QString::fromUtf8(text.toUtf8());
    const exposition::Parsed parsed = exposition::parse(out);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    const QList<exposition::Sample> up = exposition::samplesOf(parsed, QStringLiteral("telvar_device_up"));
    // The checks by index rely on devices being rendered in snapshot order: 0 is the silent one, 1
    // the answering one.
    QCOMPARE(up.size(), 2);
    QCOMPARE(up.at(0).labels.value(QStringLiteral("address")), expected);
    QCOMPARE(up.at(0).labels.value(QStringLiteral("name")), expected);
    QCOMPARE(up.at(0).labels.value(QStringLiteral("machno")), QStringLiteral("7"));
    QCOMPARE(up.at(1).labels.value(QStringLiteral("name")), expected + QStringLiteral("!"));
    QCOMPARE(up.at(1).labels.value(QStringLiteral("machno")), QStringLiteral("-3"));
    const QList<exposition::Sample> since =
        exposition::samplesOf(parsed, QStringLiteral("telvar_device_silent_since_timestamp_seconds"));
    // The answering device has no outage start, so one sample is left. Comparing its whole label
    // map with that of telvar_device_up covers address, name and machno together.
    QCOMPARE(since.size(), 1);
    QCOMPARE(since.at(0).labels, up.at(0).labels);
    const QList<exposition::Sample> build =
        exposition::samplesOf(parsed, QStringLiteral("telvar_build_info"));
    QCOMPARE(build.size(), 1);
    QCOMPARE(build.at(0).labels.value(QStringLiteral("version")), expected);
    QCOMPARE(build.at(0).value, QStringLiteral("1"));
}

// The has... columns say what the device carries, families says what may appear for its state. The
// rows where the two differ matter most: a value that is set must not bring out a family that does
// not fit the state.
void tst_RenderMetrics::deviceFamiliesFollowState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("hasRtt");
    QTest::addColumn<bool>("hasLastAnswer");
    QTest::addColumn<bool>("hasSilentSince");
    QTest::addColumn<QStringList>("families"); // per-device families with a sample
    QTest::addColumn<QString>("up");

    const QString up = DeviceFamilies.at(0), rtt = DeviceFamilies.at(1), last = DeviceFamilies.at(2),
                  since = DeviceFamilies.at(3);
    // All three optional values are set, yet nothing is expected. The empty up text makes the test
    // skip the value check, as there is no sample to read.
    QTest::newRow("unknown, whatever it carries")
        << int(State::Unknown) << true << true << true << QStringList() << QString();
    QTest::newRow("answering") << int(State::Answering) << true << true << false << QStringList{up, rtt, last}
                               << QStringLiteral("1");
    QTest::newRow("answering, round trip not known")
        << int(State::Answering) << false << true << false << QStringList{up, last} << QStringLiteral("1");
    // silentSince is set here but telvar_device_silent_since_timestamp_seconds is not in the list:
    // the state decides, not the leftover value.
    QTest::newRow("answering with a stale outage start")
        << int(State::Answering) << true << true << true << QStringList{up, rtt, last} << QStringLiteral("1");
    QTest::newRow("silent after answers") << int(State::Silent) << true << true << true
                                          << QStringList{up, rtt, last, since} << QStringLiteral("0");
    QTest::newRow("silent, never answered")
        << int(State::Silent) << false << false << true << QStringList{up, since} << QStringLiteral("0");
}

// Renders a single device and checks both ways: a listed family has exactly one sample, an
// unlisted one has none.
void tst_RenderMetrics::deviceFamiliesFollowState()
{
    QFETCH(int, state);
    QFETCH(bool, hasRtt);
    QFETCH(bool, hasLastAnswer);
    QFETCH(bool, hasSilentSince);
    QFETCH(QStringList, families);
    QFETCH(QString, up);

    MetricsSnapshot snapshot;
    DeviceMetrics d = device(QStringLiteral("127.0.0.9"), QStringLiteral("Door"), 12, State(state));
    if (hasRtt)
        d.rttSeconds = 0.0042;
    if (hasLastAnswer)
        d.lastAnswer = At;
    // The outage starts a minute after the last answer, so the two timestamps differ and follow
    // each other in a plausible order.
    if (hasSilentSince)
        d.silentSince = At.addSecs(60);
    snapshot.devices.push_back(d);

    const QByteArray out = renderMetrics(snapshot);
    const QByteArray verdict = promtoolVerdict(out);
    QVERIFY2(verdict.isEmpty(), verdict.constData());
    const exposition::Parsed parsed = exposition::parse(out);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));

    for (const QString &family : DeviceFamilies) {
        const QList<exposition::Sample> samples = exposition::samplesOf(parsed, family);
        QCOMPARE(samples.size(), families.contains(family) ? 1 : 0);
        // An absent family leaves no HELP or TYPE behind either.
        QCOMPARE(parsed.type.contains(family), families.contains(family));
        QCOMPARE(parsed.help.contains(family), families.contains(family));
    }
    // A row has an up value only if it lists that family, so the loop above has already proved
    // that at(0) exists.
    if (!up.isEmpty())
        QCOMPARE(exposition::samplesOf(parsed, DeviceFamilies.at(0)).at(0).value, up);

    // telvar_devices has a sample for all three states, also for those at 0. One silent device
    // gives silent 1, answering 0 and unknown 0. Comparing whole maps ignores the order and also
    // catches a state too many.
    QMap<QString, QString> counts;
    for (const exposition::Sample &s : exposition::samplesOf(parsed, QStringLiteral("telvar_devices")))
        counts.insert(s.labels.value(QStringLiteral("state")), s.value);
    QMap<QString, QString> expected{{QStringLiteral("answering"), QStringLiteral("0")},
                                    {QStringLiteral("silent"), QStringLiteral("0")},
                                    {QStringLiteral("unknown"), QStringLiteral("0")}};
    expected[State(state) == State::Answering ? QStringLiteral("answering")
             : State(state) == State::Silent  ? QStringLiteral("silent")
                                              : QStringLiteral("unknown")] = QStringLiteral("1");
    QCOMPARE(counts, expected);
}

// The four combinations of two switches. Duration and end of a sweep share one switch because the
// test sets them together.
void tst_RenderMetrics::optionalFamilies_data()
{
    QTest::addColumn<bool>("sweepEnded");
    QTest::addColumn<bool>("outbox");

    QTest::newRow("fresh start") << false << false;
    QTest::newRow("after a sweep") << true << false;
    QTest::newRow("with an outbox") << false << true;
    QTest::newRow("everything") << true << true;
}

// Starts from a default snapshot without devices. A value that was never set must leave its family
// out, since a 0 there would read as a measurement.
void tst_RenderMetrics::optionalFamilies()
{
    QFETCH(bool, sweepEnded);
    QFETCH(bool, outbox);

    MetricsSnapshot snapshot;
    if (sweepEnded) {
        snapshot.sweepDurationSeconds = 1.5;
        snapshot.sweepEnd = At;
    }
    if (outbox)
        snapshot.outboxMessages = 0; // an empty outbox is still an outbox
    const QByteArray out = renderMetrics(snapshot);
    const QByteArray verdict = promtoolVerdict(out);
    QVERIFY2(verdict.isEmpty(), verdict.constData());
    const exposition::Parsed parsed = exposition::parse(out);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));

    // The bool turned into int is the expected number of samples: 1 if set, 0 if not.
    QCOMPARE(exposition::samplesOf(parsed, QStringLiteral("telvar_sweep_duration_seconds")).size(),
             int(sweepEnded));
    QCOMPARE(exposition::samplesOf(parsed, QStringLiteral("telvar_sweep_end_timestamp_seconds")).size(),
             int(sweepEnded));
    QCOMPARE(exposition::samplesOf(parsed, QStringLiteral("telvar_outbox_messages")).size(), int(outbox));
    QCOMPARE(parsed.type.contains(QStringLiteral("telvar_outbox_messages")), outbox);
    // The families that are always there, even with no device and no sweep.
    for (const char *name : {"telvar_cycles_total", "telvar_device_load_failures_total",
                             "telvar_mails_sent_total", "telvar_mail_failures_total", "telvar_build_info"})
        QCOMPARE(exposition::samplesOf(parsed, QLatin1String(name)).size(), 1);
    // One sample per state, although there is no device to count.
    QCOMPARE(exposition::samplesOf(parsed, QStringLiteral("telvar_devices")).size(), 3);
    for (const QString &family : DeviceFamilies)
        QVERIFY(!parsed.type.contains(family));
}

// Compares the numbers as text, not as double. A double has 53 bits of precision, so
// 18446744073709551615 would equal its neighbour 18446744073709551616 and a rounding error would
// go unnoticed.
void tst_RenderMetrics::numbersAreExact()
{
    // A locale with a decimal comma must not reach the numbers.
    const QLocale before;
    // Under this default, numbers formatted through QLocale() would read 0,0015 or 1.234.567.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MetricsSnapshot snapshot;
    DeviceMetrics d = device(QStringLiteral("127.0.0.5"), QStringLiteral("Gate"), 32767, State::Silent);
    d.rttSeconds = 0.0015;
    d.lastAnswer = At;
    // A time before the epoch: -1500 ms must give -1.5. Splitting it into whole seconds and a
    // remainder by rounding down would give -2 and 500 instead.
    d.silentSince = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
    snapshot.devices.push_back(d);
    snapshot.sweepDurationSeconds = 12345.678;
    snapshot.sweepEnd = At;
    // The largest quint64 does not fit a signed 64-bit integer, so this fails if the counter
    // passes through qint64 or double on its way.
    snapshot.cyclesTotal = std::numeric_limits<quint64>::max();
    snapshot.deviceLoadFailuresTotal = 1;
    // Formatting this as a double with Qt's default of six significant digits would give 1e+06,
    // and would likewise cut 12345.678 to 12345.7.
    snapshot.mailsSentTotal = 1000000;
    snapshot.mailFailuresTotal = 0;
    snapshot.outboxMessages = 1234567;
    const QByteArray out = renderMetrics(snapshot);
    // Restored before the first check, because a failing QCOMPARE returns at once and the tests
    // after this one would then run with the German locale.
    QLocale::setDefault(before);

    const exposition::Parsed parsed = exposition::parse(out);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    // Returns the value of a family's single sample. With none or several it returns a text such
    // as "<0 samples>", which equals no expected number, so the QCOMPARE fails and shows the
    // reason instead of at(0) reading an empty list.
    auto value = [&](const char *name) {
        const QList<exposition::Sample> s = exposition::samplesOf(parsed, QLatin1String(name));
        return s.size() == 1 ? s.at(0).value : QStringLiteral("<%1 samples>").arg(s.size());
    };
    QCOMPARE(value("telvar_device_rtt_seconds"), QStringLiteral("0.0015"));
    QCOMPARE(value("telvar_device_last_answer_timestamp_seconds"), QStringLiteral("1700000000.123"));
    QCOMPARE(value("telvar_device_silent_since_timestamp_seconds"), QStringLiteral("-1.5"));
    QCOMPARE(value("telvar_sweep_duration_seconds"), QStringLiteral("12345.678"));
    QCOMPARE(value("telvar_sweep_end_timestamp_seconds"), QStringLiteral("1700000000.123"));
    QCOMPARE(value("telvar_cycles_total"), QStringLiteral("18446744073709551615"));
    QCOMPARE(value("telvar_device_load_failures_total"), QStringLiteral("1"));
    QCOMPARE(value("telvar_mails_sent_total"), QStringLiteral("1000000"));
    QCOMPARE(value("telvar_mail_failures_total"), QStringLiteral("0"));
    QCOMPARE(value("telvar_outbox_messages"), QStringLiteral("1234567"));
    QCOMPARE(exposition::samplesOf(parsed, QStringLiteral("telvar_device_up"))
                 .at(0)
                 .labels.value(QStringLiteral("machno")),
             QStringLiteral("32767"));
}

// Checks the shape of the whole exposition rather than single values: no family is named twice,
// its samples are not scattered, its type fits its name and the number of samples is right.
void tst_RenderMetrics::everyFamilyIsDeclaredOnce()
{
    // Everything present at once, several devices of each state between each other.
    MetricsSnapshot snapshot;
    // i % 3 relies on the states having the values 0, 1 and 2. Nine devices then give three of
    // each state, and neighbours always differ, so output grouped by device instead of by family
    // would be noticed.
    for (int i = 0; i < 9; ++i) {
        DeviceMetrics d = device(QStringLiteral("127.0.0.%1").arg(i + 1), QStringLiteral("D%1").arg(i),
                                 qint16(i), State(i % 3));
        // All values are set whatever the state, so the state alone decides which families a
        // device appears in.
        d.rttSeconds = 0.001 * i;
        d.lastAnswer = At;
        d.silentSince = At;
        snapshot.devices.push_back(d);
    }
    snapshot.sweepDurationSeconds = 2;
    snapshot.sweepEnd = At;
    snapshot.outboxMessages = 3;
    const QByteArray out = renderMetrics(snapshot);
    const QByteArray verdict = promtoolVerdict(out);
    QVERIFY2(verdict.isEmpty(), verdict.constData());
    const exposition::Parsed parsed = exposition::parse(out);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));

    const QSet<QString> families(parsed.familyOrder.cbegin(), parsed.familyOrder.cend());
    // A set drops repeats, so the sizes differ as soon as a family is listed twice.
    QCOMPARE(families.size(), parsed.familyOrder.size());
    QCOMPARE(QSet<QString>(parsed.help.keyBegin(), parsed.help.keyEnd()), families);
    // Samples of a family stand together under its declaration, and every declaration has some.
    QString current;
    // Holds the families whose run of samples has begun. When the name changes, the new one must
    // not be in here yet: with up, rtt, up the second up is found and reported as split.
    QSet<QString> seen;
    for (const exposition::Sample &s : parsed.samples) {
        if (s.name != current) {
            QVERIFY2(!seen.contains(s.name), qPrintable(s.name + QStringLiteral(" is split")));
            QVERIFY2(families.contains(s.name), qPrintable(s.name + QStringLiteral(" has no TYPE")));
            current = s.name;
            seen.insert(current);
        }
    }
    QCOMPARE(seen, families);
    for (const QString &family : families) {
        // Works in both directions: a counter must end in _total, and a name ending in _total must
        // be a counter.
        QCOMPARE(parsed.type.value(family) == QLatin1String("counter"),
                 family.endsWith(QLatin1String("_total")));
        // One sample is right for families without a device or state label. The others follow from
        // nine devices, three per state: 3 silent, 3 + 3 = 6 with a known state, and 3 samples of
        // telvar_devices for the three states.
        int expected = 1;
        // Must come before the next branch, which also matches this family and would expect 6.
        if (family == DeviceFamilies.at(3))
            expected = 3; // the silent devices
        else if (DeviceFamilies.contains(family) || HoldFamilies.contains(family))
            expected = 6; // all but the unknown ones
        else if (family == QLatin1String("telvar_devices"))
            expected = 3;
        QCOMPARE(exposition::samplesOf(parsed, family).size(), expected);
    }
    // Any index would do, as each state has three devices.
    QCOMPARE(exposition::samplesOf(parsed, QStringLiteral("telvar_devices")).at(0).value,
             QStringLiteral("3"));
}

// The flags are independent of each other and are reported as 0 or 1 for a known state, so a
// device without a flag still has a series. The last row sets all three on an unknown device, and
// none may appear.
void tst_RenderMetrics::mutedAndAcknowledged_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("mutedValue"); // empty: no sample
    QTest::addColumn<QString>("acknowledgedValue");
    QTest::addColumn<QString>("unreachableValue");
    QTest::newRow("answering, neither") << int(State::Answering) << false << false << false << "0"
                                        << "0"
                                        << "0";
    QTest::newRow("answering, muted") << int(State::Answering) << true << false << false << "1"
                                      << "0"
                                      << "0";
    QTest::newRow("silent, acknowledged") << int(State::Silent) << false << true << false << "0"
                                          << "1"
                                          << "0";
    QTest::newRow("silent, both") << int(State::Silent) << true << true << false << "1"
                                  << "1"
                                  << "0";
    QTest::newRow("silent behind a break") << int(State::Silent) << false << false << true << "0"
                                           << "0"
                                           << "1";
    QTest::newRow("unknown: left out") << int(State::Unknown) << true << true << true << ""
                                       << ""
                                       << "";
}

void tst_RenderMetrics::mutedAndAcknowledged()
{
    QFETCH(int, state);
    QFETCH(bool, muted);
    QFETCH(bool, acknowledged);
    QFETCH(bool, unreachable);
    QFETCH(QString, mutedValue);
    QFETCH(QString, acknowledgedValue);
    QFETCH(QString, unreachableValue);
    MetricsSnapshot snapshot;
    // The quotes in the name put the escaping to use in the hold families too, where the labels
    // are compared below.
    snapshot.devices.push_back(
        device(QStringLiteral("127.0.0.9"), QStringLiteral("Door \"N\""), 12, State(state)));
    snapshot.devices.back().muted = muted;
    snapshot.devices.back().acknowledged = acknowledged;
    snapshot.devices.back().unreachable = unreachable;
    const QByteArray out = renderMetrics(snapshot);
    const QByteArray verdict = promtoolVerdict(out);
    QVERIFY2(verdict.isEmpty(), verdict.constData());
    const exposition::Parsed parsed = exposition::parse(out);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    // Empty for an unknown device. check() returns before it uses first() then, because those rows
    // expect no value.
    const QList<exposition::Sample> up = exposition::samplesOf(parsed, QStringLiteral("telvar_device_up"));
    // A QCOMPARE that fails in here leaves only the lambda. The failure is still recorded for the
    // test, and the remaining families are checked as well.
    const auto check = [&](const QString &family, const QString &value) {
        const QList<exposition::Sample> samples = exposition::samplesOf(parsed, family);
        QCOMPARE(samples.size(), value.isEmpty() ? 0 : 1);
        if (value.isEmpty())
            return;
        QCOMPARE(samples.first().value, value);
        // The same labels as the device's other series, so rules can join them.
        QCOMPARE(samples.first().labels, up.first().labels);
    };
    check(QStringLiteral("telvar_device_muted"), mutedValue);
    check(QStringLiteral("telvar_device_acknowledged"), acknowledgedValue);
    check(QStringLiteral("telvar_device_unreachable"), unreachableValue);
}

// Supplies a main() with a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_RenderMetrics)
#include "tst_rendermetrics.moc"
