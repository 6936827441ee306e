// Files the agent cannot write to: locked by another process, read-only, in a read-only folder.
// Run through history_rig.sh, which takes from root the capabilities that ignore permissions.

#include "historyfixture.h"
#include "sqlitepeer.h"
#include "writerrecorder.h"

#include "history/historystore.h"
#include "history/historywriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace history;
using namespace historytest;

class TestHistoryFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lockedByAnotherProcess();
    void lockTakenBetweenSweeps();
    void notWritable_data();
    void notWritable();

private:
    // Dereferences m_dir, so it may be called only between init() and cleanup().
    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }
    // Its QVERIFYs return from the helper alone, so callers must ask QTest::currentTestFailed()
    // before they rely on the file.
    void makeHistory(const QString &file);

    std::optional<QTemporaryDir> m_dir;
    // Paths go in here before their permissions are cut, so that cleanup() restores them even when
    // a check fails in between.
    QStringList m_restore;
};

namespace {

const DeviceKey Gate{QStringLiteral("127.0.0.1"), 1};
const QDateTime Nine = utc(2025, 3, 10, 9);

// One answered echo with a time of 5 at 09:00 plus the given minutes; for minute 2 both the batch
// and the echo carry 09:02.
history::SweepBatch gateSweep(int minute)
{
    const QDateTime at = Nine.addSecs(60 * minute);
    return batch(at, {echo(Gate, QStringLiteral("Gate"), true, 5, at)});
}

} // namespace

void TestHistoryFaults::initTestCase()
{
    // A failure here keeps Qt Test from running the test functions, so a missing shell is not
    // mistaken for a fault in the store.
    QVERIFY2(!SqlitePeer::program().isEmpty(), "the sqlite3 shell is missing (package sqlite3)");
}

void TestHistoryFaults::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void TestHistoryFaults::cleanup()
{
    // Give the temporary folder back to its owner so that it can be removed.
    for (const QString &entry : std::as_const(m_restore))
        QFile::setPermissions(entry,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_restore.clear();
    m_dir.reset();
}

void TestHistoryFaults::makeHistory(const QString &file)
{
    HistoryStore store(QStringLiteral("make"));
    QVERIFY(store.open(file).ok);
    QVERIFY(store.write(gateSweep(0)));
}

void TestHistoryFaults::lockedByAnotherProcess()
{
    makeHistory(path());
    QVERIFY(!QTest::currentTestFailed());
    const QStringList before = entries(m_dir->path());
    SqlitePeer peer;
    QVERIFY(peer.lock(path()));

    {
        HistoryStore store(QStringLiteral("locked"));
        const OpenResult result = store.open(path());
        QVERIFY(!result.ok);
        QCOMPARE(result.problem, OpenResult::Locked);
        QVERIFY(result.movedAsidePath.isEmpty());
    }
    // Held in an optional so that reset() can destroy the writer while the recorder stays;
    // sendPostedEvents() then delivers what was still queued for this thread.
    std::optional<HistoryWriter> writer;
    writer.emplace();
    WriterRecorder recorder(*writer);
    writer->start(path(), 30);
    for (int minute = 1; minute <= 3; ++minute)
        writer->submit(gateSweep(minute));
    writer.reset();
    QCoreApplication::sendPostedEvents();
    // Three submitted sweeps give one 3050, so a lasting lock is reported once and not per sweep.
    QCOMPARE(recorder.problemNumbers(), QList<int>{3050});
    QVERIFY2(recorder.problems.first().second.contains(path()), qPrintable(recorder.problems.first().second));
    QVERIFY(recorder.written.isEmpty());
    QCOMPARE(recorder.restoredCount, 1);

    peer.release();
    // Nothing was moved or written meanwhile.
    QCOMPARE(entries(m_dir->path()), before);
    HistoryStore store(QStringLiteral("after"));
    QVERIFY(store.open(path()).ok);
    // Only minute 0 from makeHistory() counts; had minutes 1 to 3 got in, the hour would show 4
    // sent and 4 answered.
    QCOMPARE(store.hours(Gate, Nine, Nine), QList<HourFigures>{(HourFigures{Nine, 1, 1, 5, 5, 5})});
}

void TestHistoryFaults::lockTakenBetweenSweeps()
{
    HistoryStore store(QStringLiteral("writing"));
    QVERIFY(store.open(path()).ok);
    QVERIFY(store.write(gateSweep(0)));
    {
        // The peer lives in this block so that its lock ends before the store is used again.
        SqlitePeer peer;
        QVERIFY(peer.lock(path()));
        QVERIFY(!store.write(gateSweep(1)));
        QCOMPARE(store.lastProblem(), OpenResult::Locked);
    }
    // The failed sweep left nothing behind, and the store works again once the lock is gone.
    QCOMPARE(store.hours(Gate, Nine, Nine), QList<HourFigures>{(HourFigures{Nine, 1, 1, 5, 5, 5})});
    QVERIFY(store.write(gateSweep(2)));
    // Minutes 0 and 2 make 2 sent and 2 answered; the refused minute 1 is not caught up later.
    QCOMPARE(store.hours(Gate, Nine, Nine), QList<HourFigures>{(HourFigures{Nine, 2, 2, 5, 5, 5})});
}

void TestHistoryFaults::notWritable_data()
{
    QTest::addColumn<QString>("setup");

    QTest::newRow("read-only file") << QStringLiteral("file");
    QTest::newRow("read-only folder") << QStringLiteral("folder");
    QTest::newRow("folder that cannot be made") << QStringLiteral("parent");
}

void TestHistoryFaults::notWritable()
{
    QFETCH(QString, setup);
    const QString folder = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    QString file = QDir(folder).filePath(QStringLiteral("history.sqlite"));
    // The execute right stays so that the folder can still be entered and its files reached, while
    // no entry can be added, as SQLite must do for its side files.
    constexpr auto ReadOnlyFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    if (setup == QLatin1String("file")) {
        makeHistory(file);
        m_restore << file;
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
    } else if (setup == QLatin1String("folder")) {
        makeHistory(file);
        m_restore << folder;
        QVERIFY(QFile::setPermissions(folder, ReadOnlyFolder));
    } else {
        // The store would have to create "missing" inside a folder without write permission, so it
        // fails before there is a file.
        file = QDir(folder).filePath(QStringLiteral("missing/history.sqlite"));
        m_restore << folder;
        QVERIFY(QFile::setPermissions(folder, ReadOnlyFolder));
    }
    QVERIFY(!QTest::currentTestFailed());
    // In the file case the folder stays writable, so the file itself is asked; in the other two
    // the folder is what was cut.
    if (QFileInfo(setup == QLatin1String("file") ? file : folder).isWritable())
        QSKIP("runs with the right to ignore file permissions; run it through history_rig.sh");
    const QStringList before = entries(folder);
    const QByteArray bytes = readFile(file);

    {
        HistoryStore store(QStringLiteral("read-only"));
        const OpenResult result = store.open(file);
        QVERIFY(!result.ok);
        QCOMPARE(result.problem, OpenResult::Unwritable);
        QVERIFY(!result.message.isEmpty());
    }
    std::optional<HistoryWriter> writer;
    writer.emplace();
    WriterRecorder recorder(*writer);
    writer->start(file, 30);
    writer->submit(gateSweep(1));
    writer->submit(gateSweep(2));
    writer.reset();
    QCoreApplication::sendPostedEvents();
    // Two sweeps give one 70, a number distinct from the 3050 of a locked file.
    QCOMPARE(recorder.problemNumbers(), QList<int>{70});
    QVERIFY(recorder.written.isEmpty());
    QCOMPARE(recorder.restoredCount, 1);
    QCOMPARE(entries(folder), before);
    QCOMPARE(readFile(file), bytes);
}

QTEST_GUILESS_MAIN(TestHistoryFaults)
#include "tst_historyfaults.moc"
