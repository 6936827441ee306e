/*
 * Runs a HistoryWriter against a real history file in a temporary directory and checks what it
 * restores at start, what it stores and which problems it reports. Tests that need earlier
 * contents put them in the file before calling start. A WriterRecorder collects the writer's
 * signals; these reach the test through the event loop, so expectations on them wait with
 * QTRY_COMPARE. Stored figures are read back from the file through a separate HistoryStore, not
 * through the writer.
 */
#include "historyfixture.h"
#include "writerrecorder.h"

#include "history/historystore.h"
#include "history/historywriter.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <optional>

using namespace history;
using namespace historytest;

class TestHistoryWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void restoresAndWritesOnItsThread();
    void destructionWritesWhatWasSubmitted();
    void prunesOldEntriesAtStart();
    void damagedFileReportedOnceAndHistoryGoesOn();
    void newerFormatReportedOnceAndBatchesDropped();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }
    QList<HourFigures> hoursInFile(const DeviceKey &key, const QDateTime &from, const QDateTime &to);

    // Optional so that init can replace it: emplace destroys the previous directory with its
    // files, and each test begins without a history file.
    std::optional<QTemporaryDir> m_dir;
};

namespace {

const DeviceKey Gate{QStringLiteral("127.0.0.1"), 1};
const DeviceKey Hall{QStringLiteral("127.0.0.2"), 1};

// Start of the current hour in UTC. The integer division drops the seconds past the hour: 7265 /
// 3600 * 3600 gives 7200. Tests add small offsets to it and still land in the same hourly figures.
QDateTime thisHour()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() / 3600 * 3600, Qt::UTC);
}

} // namespace

// Qt Test calls this before each test function and skips that function if the check here fails.
void TestHistoryWriter::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

// Reads the file through a store of its own, which goes out of scope on return. If the file cannot
// be opened, the reason is logged and the query still runs.
QList<HourFigures> TestHistoryWriter::hoursInFile(const DeviceKey &key, const QDateTime &from,
                                                  const QDateTime &to)
{
    HistoryStore store(QStringLiteral("check"));
    const OpenResult result = store.open(path());
    if (!result.ok)
        qWarning("cannot open the history: %s", qPrintable(result.message));
    return store.hours(key, from, to);
}

void TestHistoryWriter::restoresAndWritesOnItsThread()
{
    const QDateTime hour = thisHour();
    const QDateTime twoHoursAgo = hour.addSecs(-2 * 3600);
    {
        // The store lives in its own block so that it is gone before the writer opens the same
        // file.
        HistoryStore store(QStringLiteral("before"));
        QVERIFY(store.open(path()).ok);
        QVERIFY(store.write(batch(twoHoursAgo,
                                  {echo(Gate, QStringLiteral("Gate"), true, 8, twoHoursAgo),
                                   echo(Hall, QStringLiteral("Hall"), false, 0, twoHoursAgo)},
                                  {change(Hall, OutageChange::Kind::Opened, twoHoursAgo)})));
        // Older than the last day: not part of what is restored.
        QVERIFY(store.write(
            batch(hour.addDays(-3), {echo(Gate, QStringLiteral("Gate"), true, 9, hour.addDays(-3))})));
    }

    HistoryWriter writer;
    WriterRecorder recorder(writer);
    writer.start(path(), 30);
    QTRY_COMPARE(recorder.restoredCount, 1);
    // Only Hall was given an Opened change with no Closed one, so it alone comes back as an open
    // outage.
    QCOMPARE(recorder.open, QList<OpenOutage>{(OpenOutage{Hall, twoHoursAgo, false})});
    QCOMPARE(recorder.recent.size(), 2);
    for (const DeviceHours &device : std::as_const(recorder.recent)) {
        QVERIFY(device.key == Gate || device.key == Hall);
        QCOMPARE(device.hours.size(), 1);
        // One sweep with one answer of 8 makes lowest, mean and highest all 8. Hall's sweep went
        // unanswered, so it counts as a sweep with no answers and zero times.
        if (device.key == Gate)
            QCOMPARE(device.hours.first(), (HourFigures{twoHoursAgo, 1, 1, 8, 8, 8}));
        else
            QCOMPARE(device.hours.first(), (HourFigures{twoHoursAgo, 1, 0, 0, 0, 0}));
    }

    // The second batch is put together on the writer's thread, between the other two.
    std::atomic<QThread *> madeOn = nullptr;
    // The sweeps lie 60, 120 and 180 seconds into the hour, so all three add to one hourly entry.
    for (int n = 1; n <= 3; ++n) {
        const SweepBatch next =
            batch(hour.addSecs(60 * n), {echo(Gate, QStringLiteral("Gate"), true, n, hour.addSecs(60 * n))});
        if (n == 2) {
            // The batch is captured by value because next ends with this pass of the loop, while
            // the function runs later on another thread. The reference to madeOn is why that
            // variable is atomic and declared outside the loop.
            writer.submit([next, &madeOn] {
                madeOn = QThread::currentThread();
                return next;
            });
        } else {
            writer.submit(next);
        }
    }
    QTRY_COMPARE(recorder.written.size(), 3);
    for (const qint64 us : std::as_const(recorder.written))
        QVERIFY(us > 0);
    QVERIFY(recorder.problems.isEmpty());
    const QList<QThread *> threads = recorder.threads();
    // One restored and three written signals, each noted on the thread that emitted it.
    QCOMPARE(threads.size(), 4);
    for (QThread *thread : threads) {
        QVERIFY(thread != QThread::currentThread());
        QCOMPARE(thread, threads.first());
    }
    QCOMPARE(madeOn.load(), threads.first());
    // Three sweeps, three answers with times 1, 2 and 3: lowest 1, mean 2, highest 3.
    QCOMPARE(hoursInFile(Gate, hour, hour), QList<HourFigures>{(HourFigures{hour, 3, 3, 1, 2, 3})});
}

// Relies on the writer's destructor working through its queue before it returns. There is no
// recorder and no waiting here: the file is read as soon as the block ends, and a dropped batch
// would show as a count below 25.
void TestHistoryWriter::destructionWritesWhatWasSubmitted()
{
    const QDateTime hour = thisHour();
    constexpr int Sweeps = 25;
    {
        HistoryWriter writer;
        writer.start(path(), 30);
        // Batches given whole and batches put together on the writer's thread alike.
        for (int n = 0; n < Sweeps; ++n) {
            // Even numbers hand over 13 whole batches, odd ones 12 functions. The last sweep is
            // 240 seconds into the hour, so all 25 fall into one entry per device.
            if (n % 2 == 0)
                writer.submit(fleetSweep(200, hour.addSecs(10 * n)));
            else
                writer.submit([sweep = fleetSweep(200, hour.addSecs(10 * n))] { return sweep; });
        }
    } // gone at once, with the sweeps still queued
    // The first and last addresses of the 200 devices, so a batch written only in part would be
    // noticed.
    const DeviceKey first{QStringLiteral("127.0.0.1"), 1};
    const DeviceKey last{QStringLiteral("127.0.0.200"), 1};
    QCOMPARE(hoursInFile(first, hour, hour),
             QList<HourFigures>{(HourFigures{hour, Sweeps, Sweeps, 10, 10, 10})});
    QCOMPARE(hoursInFile(last, hour, hour),
             QList<HourFigures>{(HourFigures{hour, Sweeps, Sweeps, 10, 10, 10})});
}

// With 30 given to start, entries 40 days old must go and one 20 days old must stay. The old
// outage is closed as well as opened, so it is finished history and not an outage still running.
void TestHistoryWriter::prunesOldEntriesAtStart()
{
    const QDateTime hour = thisHour();
    {
        HistoryStore store(QStringLiteral("old"));
        QVERIFY(store.open(path()).ok);
        QVERIFY(store.write(batch(hour.addDays(-40),
                                  {echo(Gate, QStringLiteral("Gate"), true, 5, hour.addDays(-40))},
                                  {change(Gate, OutageChange::Kind::Opened, hour.addDays(-41)),
                                   change(Gate, OutageChange::Kind::Closed, hour.addDays(-40))})));
        QVERIFY(store.write(
            batch(hour.addDays(-20), {echo(Gate, QStringLiteral("Gate"), true, 6, hour.addDays(-20))})));
    }
    {
        HistoryWriter writer;
        WriterRecorder recorder(writer);
        writer.start(path(), 30);
        // Pruning is checked after the writer has restored and been destroyed, so nothing is still
        // working on the file when it is read.
        QTRY_COMPARE(recorder.restoredCount, 1);
        QVERIFY(recorder.problems.isEmpty());
    }
    // The range reaches back 60 days, so the 40-day-old entry would be found if it were still
    // stored.
    QCOMPARE(hoursInFile(Gate, hour.addDays(-60), hour),
             QList<HourFigures>{(HourFigures{hour.addDays(-20), 1, 1, 6, 6, 6})});
    HistoryStore store(QStringLiteral("after"));
    QVERIFY(store.open(path()).ok);
    QVERIFY(store.outages(Gate, hour.addDays(-60), hour).isEmpty());
}

void TestHistoryWriter::damagedFileReportedOnceAndHistoryGoesOn()
{
    // 3000 bytes of x lack the header an SQLite database starts with, so the file cannot be read
    // as one.
    QVERIFY(writeFile(path(), QByteArray(3000, 'x')));
    const QDateTime hour = thisHour();

    HistoryWriter writer;
    WriterRecorder recorder(writer);
    writer.start(path(), 30);
    QTRY_COMPARE(recorder.restoredCount, 1);
    QCOMPARE(recorder.problemNumbers(), QList<int>{3049});
    const QString text = recorder.problems.first().second;
    // The message must name the path the damaged file was moved to: the original path, then
    // .damaged- with eight digits, a T and six digits. The path is escaped because its dots would
    // otherwise match any character.
    QVERIFY2(text.contains(QRegularExpression(QRegularExpression::escape(path()) +
                                              QStringLiteral("\\.damaged-\\d{8}T\\d{6}"))),
             qPrintable(text));
    QVERIFY(recorder.open.isEmpty());
    QVERIFY(recorder.recent.isEmpty());

    // Both batches must be written although the start met a damaged file, and the problem count
    // must stay at one.
    writer.submit(batch(hour, {echo(Gate, QStringLiteral("Gate"), true, 4, hour)}));
    writer.submit(batch(hour.addSecs(30), {echo(Gate, QStringLiteral("Gate"), true, 6, hour.addSecs(30))}));
    QTRY_COMPARE(recorder.written.size(), 2);
    QCOMPARE(recorder.problems.size(), 1);
}

void TestHistoryWriter::newerFormatReportedOnceAndBatchesDropped()
{
    // A valid SQLite file whose user_version is 9, which the writer must refuse without changing
    // it. This is a different case from damage: another problem number, and no file set aside.
    const QString made =
        make(path(), {QStringLiteral("CREATE TABLE t(x)"), QStringLiteral("PRAGMA user_version = 9")});
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QByteArray before = readFile(path());
    const QDateTime hour = thisHour();
    // Optional so that the test can destroy the writer at a chosen point while the recorder lives
    // on to receive what was emitted.
    std::optional<HistoryWriter> writer;
    writer.emplace();
    WriterRecorder recorder(*writer);
    writer->start(path(), 30);
    // Submitted without waiting for the start to finish, so these batches can be queued before the
    // format is known.
    for (int n = 0; n < 3; ++n)
        writer->submit(
            batch(hour.addSecs(n), {echo(Gate, QStringLiteral("Gate"), true, 4, hour.addSecs(n))}));
    QTRY_COMPARE(recorder.restoredCount, 1);
    QCOMPARE(recorder.problemNumbers(), QList<int>{3343});
    QVERIFY(recorder.open.isEmpty());
    QVERIFY(recorder.recent.isEmpty());
    // More sweeps after the problem: dropped without another error box.
    for (int n = 3; n < 6; ++n)
        writer->submit(
            batch(hour.addSecs(n), {echo(Gate, QStringLiteral("Gate"), true, 4, hour.addSecs(n))}));
    writer->start(path(), 30); // a second start changes nothing
    writer.reset();            // every queued call has run once this returns
    // Delivers signals the writer's thread had posted to the recorder before it ended. Without
    // this a late second problem would go unseen by the counts below.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.problems.size(), 1);
    QVERIFY(recorder.written.isEmpty());
    QCOMPARE(recorder.restoredCount, 1);
    QCOMPARE(readFile(path()), before);
    // The directory must hold nothing but the original file, so neither a renamed copy nor a new
    // database was made beside it.
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("history.sqlite")});
}

QTEST_GUILESS_MAIN(TestHistoryWriter)
#include "tst_historywriter.moc"
