// A history on a full disk: a small tmpfs that history_rig.sh --small-disk mounts in a private
// mount namespace (TELVAR_HISTORY_SMALL_DISK).

#include "historyfixture.h"
#include "writerrecorder.h"

#include "history/historyreader.h"
#include "history/historystore.h"
#include "history/historywriter.h"

#include <QTest>

#include <optional>

using namespace history;
using namespace historytest;

// Fills a small disk through the store, with a plain file and through the writer, and checks how
// the lack of room is reported and what a reader finds afterwards. Each sweep falls into an hour
// of its own, so counting one device's hours counts the sweeps that reached the file. The tests
// share one disk and one history path, so each needs the files of the one before to be gone.
class TestHistoryDiskFull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void writeFailsCleanlyWhenFull();
    void newFileOnFullDisk();
    void writerReportsFullDiskOnce();

private:
    QString path() const { return QDir(m_disk).filePath(QStringLiteral("history.sqlite")); }

    QString m_disk;
};

namespace {

constexpr int Devices = 60;
const QDateTime Start = utc(2025, 3, 10, 0);

DeviceKey device(int n)
{
    return {QStringLiteral("127.0.0.%1").arg(n % 250 + 1), 1};
}

// Hour-stepped sweeps, so that each one adds rows and the file grows until the disk is full.
SweepBatch hourSweep(int hour)
{
    return fleetSweep(Devices, Start.addSecs(3600 * hour + 30), hour % 50 + 1);
}

} // namespace

void TestHistoryDiskFull::initTestCase()
{
    m_disk = qEnvironmentVariable("TELVAR_HISTORY_SMALL_DISK");
    // QDir takes an empty path as the current directory. Skipping here keeps Qt Test from running
    // the test functions, and with them cleanup(), which would delete the files there.
    if (m_disk.isEmpty())
        QSKIP("needs the small disk of history_rig.sh --small-disk");
    QVERIFY(QFileInfo(m_disk).isDir());
}

void TestHistoryDiskFull::cleanup()
{
    for (const QString &entry : entries(m_disk))
        QFile::remove(QDir(m_disk).filePath(entry));
}

void TestHistoryDiskFull::writeFailsCleanlyWhenFull()
{
    int written = 0;
    {
        HistoryStore store(QStringLiteral("filling"));
        const OpenResult opened = store.open(path());
        QVERIFY2(opened.ok, qPrintable(opened.message));
        // After the loop `written` is both the number of stored sweeps and the hour of the one
        // that failed.
        while (written < 5000 && store.write(hourSweep(written)))
            ++written;
        QVERIFY2(written < 5000, "the disk never became full");
        QVERIFY(!store.lastMessage().isEmpty());
        QVERIFY2(store.lastProblem() == OpenResult::DiskFull, qPrintable(store.lastMessage()));
        QVERIFY2(written > 3, qPrintable(QString::number(written)));
        // The store stays usable for reading.
        QCOMPARE(store.hours(device(0), Start, Start.addSecs(3600 * written)).size(), written);
    }
    // Every sweep before the failing one is there in full, and nothing of the failing one.
    HistoryReader reader;
    QVERIFY2(reader.open(path()), qPrintable(reader.errorText()));
    for (const int n : {0, Devices / 2, Devices - 1}) {
        // The range reaches past the failing hour: with 40 sweeps stored, hours 0 to 39 are
        // expected, and a leftover row for hour 40 would make the size 41.
        const QList<HourFigures> hours = reader.hours(device(n), Start, Start.addSecs(3600 * (written + 5)));
        QCOMPARE(hours.size(), written);
        for (int hour = 0; hour < written; ++hour) {
            // Same formula as hourSweep(): hour 53 gives 4 ms. One echo per hour makes the last
            // three figures equal.
            const int rtt = hour % 50 + 1;
            QCOMPARE(hours.at(hour), (HourFigures{Start.addSecs(3600 * hour), 1, 1, rtt, rtt, rtt}));
        }
    }
}

void TestHistoryDiskFull::newFileOnFullDisk()
{
    // Fill the disk to the last byte.
    QFile filler(QDir(m_disk).filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // QFile buffers what it is given, so the flush after each block is what brings out the lack of
    // room.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    HistoryStore store(QStringLiteral("no-room"));
    const OpenResult result = store.open(path());
    QVERIFY(!result.ok);
    QCOMPARE(result.problem, OpenResult::DiskFull);
    QVERIFY(result.movedAsidePath.isEmpty());
}

void TestHistoryDiskFull::writerReportsFullDiskOnce()
{
    std::optional<HistoryWriter> writer;
    writer.emplace();
    WriterRecorder recorder(*writer);
    writer->start(path(), 0);
    QTRY_COMPARE(recorder.restoredCount, 1);
    QVERIFY(recorder.problems.isEmpty());
    int submitted = 0;
    // Far more sweeps than the disk holds.
    for (; submitted < 400; ++submitted)
        writer->submit(hourSweep(submitted));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.problems.size(), 1, 30000);
    for (int more = 0; more < 20; ++more)
        writer->submit(hourSweep(submitted + more));
    // Ends the writer while the recorder still exists; the calls still queued for this thread are
    // then delivered before the counts are read.
    writer.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.problemNumbers(), QList<int>{61});
    QVERIFY2(recorder.problems.first().second.contains(path()), qPrintable(recorder.problems.first().second));
    QVERIFY(recorder.written.size() > 3);
    QVERIFY(recorder.written.size() < submitted);

    HistoryReader reader;
    QVERIFY2(reader.open(path()), qPrintable(reader.errorText()));
    // 500 hours cover all 420 submitted sweeps, so a stored sweep that was not reported as written
    // would show here.
    QCOMPARE(reader.hours(device(0), Start, Start.addSecs(3600 * 500)).size(), recorder.written.size());
}

QTEST_GUILESS_MAIN(TestHistoryDiskFull)
#include "tst_historydiskfull.moc"
