// The device reader on damaged files found by fuzzing: whatever a file holds, the reader must stay
// within bounds of its own (memory here; its time limit is its own backstop), so that one damaged
// database cannot take the machine's memory while the agent waits for the rows. The reader is
// watched from outside and killed at the bound, so a failing run does not harm the machine.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

class tst_ReaderLimits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void damagedFileStaysBounded_data();
    void damagedFileStaysBounded();
};

namespace {

constexpr qint64 MemoryBoundKb = 1024 * 1024; // 1 GiB, far above what any real device table needs

qint64 peakKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

void tst_ReaderLimits::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TELVAR_DEVICE_READER")).isExecutable(),
             "TELVAR_DEVICE_READER must name the reader");
}

void tst_ReaderLimits::damagedFileStaysBounded_data()
{
    QTest::addColumn<QString>("file");
    // Mutated device databases (found by fuzzing) on which libmdb allocates without end: in its
    // table definitions, and in the catalog's property lists.
    QTest::newRow("memory growth") << QStringLiteral("reader-memory-growth.mdb");
    QTest::newRow("catalog property growth") << QStringLiteral("reader-catalog-growth.mdb");
}

void tst_ReaderLimits::damagedFileStaysBounded()
{
    QFETCH(QString, file);
    const QString path = QFINDTESTDATA(QStringLiteral("data/") + file);
    QVERIFY(!path.isEmpty());

    QProcess reader;
    reader.setProgram(qEnvironmentVariable("TELVAR_DEVICE_READER"));
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start();
    QVERIFY(reader.waitForStarted());
    reader.write(QFile::encodeName(path));
    reader.closeWriteChannel();

    qint64 peak = 0;
    bool overBound = false;
    QElapsedTimer elapsed;
    elapsed.start();
    // The reader's own time limit ends it; the wait here is bounded just the same.
    while (reader.state() != QProcess::NotRunning && elapsed.elapsed() < 180000) {
        peak = std::max(peak, peakKb(reader.processId()));
        if (peak > MemoryBoundKb) {
            overBound = true;
            break;
        }
        reader.waitForFinished(20);
    }
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished();
    }
    QVERIFY2(
        !overBound,
        qPrintable(
            QStringLiteral("the reader took more than %1 MiB on %2").arg(MemoryBoundKb / 1024).arg(file)));
    QVERIFY2(elapsed.elapsed() < 180000, "the reader did not end");
    // It must end by failing: this file holds no usable device table.
    QVERIFY(reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0);
}

QTEST_GUILESS_MAIN(tst_ReaderLimits)
#include "tst_readerlimits.moc"
