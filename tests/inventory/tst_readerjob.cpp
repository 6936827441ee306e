// The reader's job on Windows: a started reader is put into it, and it ends every reader in it
// when it goes (with the agent), so no reader outlives the agent that waits for its rows.

#include "inventory/readerjob.h"

#include "inventoryfixture.h"

#include <QProcess>
#include <QtTest>

#include <windows.h>

class TestReaderJob : public QObject
{
    Q_OBJECT
private slots:
    void readerGoesIntoTheJob();
    void readersEndWithTheJob();
    void endedProcessIsRefused();
};

namespace {
// The reader waits for its database path on standard input: it runs until told or ended.
void startWaitingReader(QProcess &reader)
{
    reader.start(fixture::readerPath(), QStringList{});
    QVERIFY2(reader.waitForStarted(10000), qPrintable(reader.errorString()));
}

bool inSomeJob(qint64 processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(processId));
    BOOL inJob = FALSE;
    IsProcessInJob(process, nullptr, &inJob);
    CloseHandle(process);
    return inJob;
}
} // namespace

void TestReaderJob::readerGoesIntoTheJob()
{
    QProcess reader;
    startWaitingReader(reader);
    if (inSomeJob(reader.processId()))
        QSKIP("the test runs inside a job already, which its children inherit");
    inventory::ReaderJob job;
    QString error;
    QVERIFY2(job.add(reader.processId(), &error), qPrintable(error));
    QVERIFY(inSomeJob(reader.processId()));
    reader.kill();
    reader.waitForFinished();
}

void TestReaderJob::readersEndWithTheJob()
{
    QProcess first;
    QProcess second;
    startWaitingReader(first);
    startWaitingReader(second);
    {
        inventory::ReaderJob job;
        QString error;
        QVERIFY2(job.add(first.processId(), &error), qPrintable(error));
        QVERIFY2(job.add(second.processId(), &error), qPrintable(error));
        QVERIFY(!first.waitForFinished(300));
    }
    // Waiting for a path that never comes, they end only because the job ends them.
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(second.waitForFinished(10000));
}

void TestReaderJob::endedProcessIsRefused()
{
    QProcess reader;
    startWaitingReader(reader);
    const qint64 id = reader.processId();
    reader.kill();
    QVERIFY(reader.waitForFinished(10000));
    inventory::ReaderJob job;
    QString error;
    QVERIFY(!job.add(id, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestReaderJob)
#include "tst_readerjob.moc"
