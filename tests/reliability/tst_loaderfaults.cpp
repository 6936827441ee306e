// The device loader when the database file changes under the running agent: deleted, truncated,
// overwritten with garbage, replaced by a directory or a FIFO, or locked by another process
// between two loads. A broken file must give a failed load with one reported error (never a hang
// or a crash of the agent), and the next load after the file is repaired must work again.

#include "inventory/devicedatabase.h"
#include "inventory/devicetable.h"
#include "inventory/mdbdeviceloader.h"
#include "jet4/databasewriter.h"
#include "jet4/devicedatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class tst_LoaderFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void faultBetweenLoads_data();
    void faultBetweenLoads();
    void replacedByAnotherDatabase();

private:
    struct LoadResult
    {
        bool finished = false;
        bool ok = false;
        QList<QList<QVariant>> errors;
    };
    LoadResult load(inventory::MdbDeviceLoader &loader);
    bool writeDevices(const QString &path, int count, quint32 first);

    QString m_reader;
};

namespace {

constexpr int PageSize = 4096;
constexpr int Devices = 25;
constexpr quint32 FirstAddress = 0x7F000101; // 127.0.1.1

enum class Fault {
    Deleted,
    TruncatedHalf,
    TruncatedToHeader,
    Emptied,
    GarbageAfterHeader,
    ZeroedPages,
    Directory,
    Fifo,
    Locked
};

} // namespace

void tst_LoaderFaults::initTestCase()
{
    m_reader = qEnvironmentVariable("TELVAR_DEVICE_READER");
    QVERIFY2(QFileInfo(m_reader).isExecutable(), "TELVAR_DEVICE_READER must name the reader");
}

bool tst_LoaderFaults::writeDevices(const QString &path, int count, quint32 first)
{
    const jet4::DeviceList list = jet4::generatedDevices(count, first);
    QString error;
    const bool ok = jet4::writeDatabase(path, jet4::deviceDatabase(list.connections, list.recorders), &error);
    if (!ok)
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(error));
    return ok;
}

tst_LoaderFaults::LoadResult tst_LoaderFaults::load(inventory::MdbDeviceLoader &loader)
{
    LoadResult result;
    QSignalSpy finished(&loader, &inventory::DeviceLoader::finished);
    QSignalSpy errors(&loader, &inventory::DeviceLoader::errorRaised);
    loader.load();
    // Bounded by the loader's own time limit; the wait only keeps a broken loader from stalling.
    if (!finished.wait(loader.timeLimit() + 20000))
        return result;
    QTest::qWait(50); // nothing may follow finished()
    result.finished = finished.size() == 1;
    result.ok = finished.first().first().toBool();
    result.errors = errors;
    return result;
}

void tst_LoaderFaults::faultBetweenLoads_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("loads"); // the faulty file still gives the devices
    QTest::newRow("deleted") << int(Fault::Deleted) << false;
    QTest::newRow("truncated to half") << int(Fault::TruncatedHalf) << false;
    QTest::newRow("truncated to its header page") << int(Fault::TruncatedToHeader) << false;
    QTest::newRow("emptied") << int(Fault::Emptied) << false;
    QTest::newRow("garbage after the header") << int(Fault::GarbageAfterHeader) << false;
    QTest::newRow("pages zeroed") << int(Fault::ZeroedPages) << false;
    QTest::newRow("replaced by a directory") << int(Fault::Directory) << false;
    QTest::newRow("replaced by a FIFO") << int(Fault::Fifo) << false;
    // Locks on Linux are advisory: a reader is not stopped by them and must not wait for them.
    QTest::newRow("locked by another process") << int(Fault::Locked) << true;
}

void tst_LoaderFaults::faultBetweenLoads()
{
    QFETCH(int, fault);
    QFETCH(bool, loads);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Orvel.mdb"));
    QVERIFY(writeDevices(path, Devices, FirstAddress));

    inventory::DeviceDatabase environment;
    QVERIFY(environment.open(dir.path(), QString()).ok);
    inventory::DeviceTable table;
    inventory::MdbDeviceLoader loader(environment, table, m_reader);
    loader.setTimeLimit(8000);

    LoadResult first = load(loader);
    QVERIFY(first.finished);
    QVERIFY(first.ok);
    QCOMPARE(int(table.Devices.size()), Devices);

    QFile file(path);
    QByteArray good;
    QVERIFY(file.open(QIODevice::ReadOnly));
    good = file.readAll();
    file.close();
    QProcess locker;
    switch (Fault(fault)) {
    case Fault::Deleted:
        QVERIFY(QFile::remove(path));
        break;
    case Fault::TruncatedHalf:
        QVERIFY(file.resize(good.size() / 2));
        break;
    case Fault::TruncatedToHeader:
        QVERIFY(file.resize(PageSize));
        break;
    case Fault::Emptied:
        QVERIFY(file.resize(0));
        break;
    case Fault::GarbageAfterHeader: {
        QByteArray bytes = good;
        QRandomGenerator random(4711);
        for (qsizetype i = PageSize; i < bytes.size(); ++i)
            bytes[i] = char(random.generate() & 0xFF);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        break;
    }
    case Fault::ZeroedPages: {
        QByteArray bytes = good;
        bytes.replace(PageSize, bytes.size() - PageSize, QByteArray(bytes.size() - PageSize, '\0'));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        break;
    }
    case Fault::Directory:
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Orvel.mdb")));
        break;
    case Fault::Fifo:
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Fault::Locked:
        // Exclusive flock and a write lock over the whole file, held while the load runs.
        locker.start(
            QStringLiteral("flock"),
            {QStringLiteral("-x"), path, QStringLiteral("python3"), QStringLiteral("-c"),
             QStringLiteral("import fcntl,sys,time\nf=open(sys.argv[1],'r+b')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                            "print('locked',flush=True)\ntime.sleep(60)"),
             path});
        QVERIFY(locker.waitForStarted());
        QVERIFY(locker.waitForReadyRead(10000));
        QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));
        break;
    }

    const LoadResult faulty = load(loader);
    if (locker.state() != QProcess::NotRunning) {
        locker.kill();
        locker.waitForFinished();
    }
    QVERIFY2(faulty.finished, "the load after the fault did not finish once");
    QCOMPARE(faulty.ok, loads);
    if (loads) {
        QVERIFY(faulty.errors.isEmpty());
        QCOMPARE(int(table.Devices.size()), Devices);
    } else {
        QCOMPARE(faulty.errors.size(), 1);
        QVERIFY(!faulty.errors.first().at(1).toString().isEmpty());
        QVERIFY(faulty.errors.first().at(0).toInt() != 0);
        QVERIFY(table.Devices.size() <= Devices);
    }

    // Repair: a good file in place again, and the next load reads it.
    QFileInfo info(path);
    if (info.isDir())
        QVERIFY(QDir(path).removeRecursively());
    else if (info.exists() || info.isSymLink() || Fault(fault) == Fault::Fifo)
        QFile::remove(path);
    QVERIFY(writeDevices(path, Devices + 3, FirstAddress + 100));
    const LoadResult repaired = load(loader);
    QVERIFY(repaired.finished);
    QVERIFY(repaired.ok);
    QVERIFY(repaired.errors.isEmpty());
    QCOMPARE(int(table.Devices.size()), Devices + 3);
    QCOMPARE(table.Devices.first().Address, QStringLiteral("127.0.1.101"));
}

void tst_LoaderFaults::replacedByAnotherDatabase()
{
    // Replaced by rename (how a copy tool or an installer swaps a file): the next load sees the new
    // file, not the old one kept open somewhere.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Orvel.mdb"));
    QVERIFY(writeDevices(path, 5, FirstAddress));
    inventory::DeviceDatabase environment;
    QVERIFY(environment.open(dir.path(), QString()).ok);
    inventory::DeviceTable table;
    inventory::MdbDeviceLoader loader(environment, table, m_reader);
    QVERIFY(load(loader).ok);
    QCOMPARE(int(table.Devices.size()), 5);

    const QString next = dir.filePath(QStringLiteral("next.mdb"));
    QVERIFY(writeDevices(next, 9, FirstAddress + 50));
    QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
    const LoadResult result = load(loader);
    QVERIFY(result.finished);
    QVERIFY(result.ok);
    QCOMPARE(int(table.Devices.size()), 9);
    QCOMPARE(table.Devices.last().Address, QStringLiteral("127.0.1.59"));
}

QTEST_GUILESS_MAIN(tst_LoaderFaults)
#include "tst_loaderfaults.moc"
