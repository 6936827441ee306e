// The outbox on a folder it may not write and on a full disk. Run by history_rig.sh
// --small-disk: without the capabilities that let root ignore file permissions, on a small
// tmpfs of its own (TELVAR_HISTORY_SMALL_DISK) in a private mount namespace.

#include "outboxfixture.h"

#include "notify/outbox.h"

#include <QFile>
#include <QTest>

using namespace outboxtest;
using notify::MessageKind;
using notify::Outbox;
using notify::OutboxMessage;

namespace {

const QString body =
    QStringLiteral("ER- Date/Time: 12/16/2026 9:00 PM, IP: 127.0.0.1 (Door/1), Time : 0 ms\r\n");

QMap<QString, QByteArray> contentsOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

} // namespace

class TestOutboxDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void folderWithoutWriteAccess();
    void fullDisk();

private:
    void sendAlert(const QString &text = body)
    {
        m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject, text, account, {a});
    }

    QString m_disk;
    QString m_folder;
    FakeServer m_server;
    FakeClock m_clock;
    Recorder m_rec;
    std::unique_ptr<Outbox> m_outbox;
};

void TestOutboxDisk::initTestCase()
{
    m_disk = qEnvironmentVariable("TELVAR_HISTORY_SMALL_DISK");
    if (m_disk.isEmpty())
        QSKIP("needs the small disk of tests/history/history_rig.sh --small-disk");
}

void TestOutboxDisk::init()
{
    m_folder = QDir(m_disk).filePath(QStringLiteral("data/outbox"));
    m_server = FakeServer();
    m_server.folder = m_folder;
    m_server.otherwise = Answer::Down;
    m_clock = FakeClock();
    m_rec.clear();
    m_outbox = std::make_unique<Outbox>();
    m_outbox->setClock(m_clock.clock());
    m_rec.attach(*m_outbox);
    m_outbox->open(m_folder, 24);
    m_rec.clear();
}

void TestOutboxDisk::cleanup()
{
    m_outbox.reset();
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(QDir(m_disk).filePath(QStringLiteral("data"))).removeRecursively();
    QFile::remove(QDir(m_disk).filePath(QStringLiteral("filler")));
}

void TestOutboxDisk::folderWithoutWriteAccess()
{
    sendAlert();
    QCOMPARE(m_outbox->waitingMessages(), 1);
    const QMap<QString, QByteArray> before = contentsOf(m_folder);
    QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    m_rec.clear();

    // Two cycles: a new alert each, then the retries.
    for (int cycle = 0; cycle < 2; ++cycle) {
        m_clock.advance(60);
        sendAlert();
        m_clock.advance(300);
        m_outbox->retryWaiting(m_server.transport());
    }
    QCOMPARE(m_rec.errorNumbers().count(ms::OutboxUnwritable), 1);
    QVERIFY(m_rec.errors.first().second.contains(m_folder));
    // The new alerts went as without the outbox: their step errors, no queueing.
    QCOMPARE(m_rec.signalEvents().count(QStringLiteral("queued %1").arg(a)), 0);
    QCOMPARE(m_rec.errorNumbers().count(1007), 2);
    // The waiting message is unchanged on disk and still waits.
    QCOMPARE(contentsOf(m_folder), before);
    QCOMPARE(m_outbox->waitingMessages(), 1);
    QVERIFY(m_outbox->waiting().first().attempts > 1);

    // Writable again: the next change is written, and a later failure would be reported anew.
    QVERIFY(QFile::setPermissions(m_folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    m_server.otherwise = Answer::Accept;
    m_clock.advance(900);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_outbox->waitingMessages(), 0);
    QVERIFY(contentsOf(m_folder).isEmpty());
}

void TestOutboxDisk::fullDisk()
{
    sendAlert();
    const QMap<QString, QByteArray> before = contentsOf(m_folder);
    QCOMPARE(before.size(), 1);

    // Fill the disk to the last block.
    QFile filler(QDir(m_disk).filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    m_rec.clear();

    // A retry that fails again cannot record its attempt; a new alert cannot be kept or merged.
    m_clock.advance(30);
    m_outbox->retryWaiting(m_server.transport());
    m_clock.advance(30);
    sendAlert(body +
              QStringLiteral("ER- Date/Time: 12/16/2026 9:01 PM, IP: 127.0.0.2 (Gate/2), Time : 0 ms\r\n"));
    QCOMPARE(m_rec.errorNumbers().count(ms::OutboxUnwritable), 1);
    QCOMPARE(m_rec.errorNumbers().count(1007), 1); // the new alert, tried once as without the outbox
    QCOMPARE(m_rec.signalEvents().count(QStringLiteral("queued %1").arg(a)), 0);

    // The waiting message was never cut: its file is whole, as it was, and still reads.
    QCOMPARE(contentsOf(m_folder), before);
    QVERIFY(OutboxMessage::fromFileData(before.first()).ok);
    QCOMPARE(m_outbox->waitingMessages(), 1);
    QCOMPARE(m_outbox->waiting().first().replaces, 0);

    // Read again after a restart on the full disk, then sent once there is room.
    m_outbox = std::make_unique<Outbox>();
    m_outbox->setClock(m_clock.clock());
    m_rec.attach(*m_outbox);
    m_outbox->open(m_folder, 24);
    QCOMPARE(m_outbox->waitingMessages(), 1);
    QVERIFY(QFile::remove(filler.fileName()));
    m_server.otherwise = Answer::Accept;
    m_clock.advance(900);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.delivered.size(), 1);
    QCOMPARE(m_server.delivered.first().body, body);
    QVERIFY(contentsOf(m_folder).isEmpty());
}

QTEST_GUILESS_MAIN(TestOutboxDisk)
#include "tst_outboxdisk.moc"
