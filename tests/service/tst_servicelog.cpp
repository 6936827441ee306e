#include "agent/servicelog_windows.h"
#include "common/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The service log's rotation: a full agent.log becomes agent.1.log, which it replaces, and a log
// under the limit stays as it is. (Where the streams go once the log is open, the package test
// shows from the service's own log under wine: the test's own output is its standard output.)
class tst_ServiceLog : public QObject
{
    Q_OBJECT
private slots:
    void rotation_data();
    void rotation();
};

void tst_ServiceLog::rotation_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("previous"); // agent.1.log before; empty: none
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("rotates");

    const QByteArray lines =
        "OK- Date/Time: 1/3/2027 2:25:31 PM, IP: 127.0.0.1 (Reception/1), Time : 0 ms\r\n";
    QTest::newRow("under the limit") << lines << QByteArray() << qint64(lines.size() + 1) << false;
    QTest::newRow("at the limit") << lines << QByteArray() << qint64(lines.size()) << true;
    QTest::newRow("over it, replacing the previous one")
        << lines + lines << QByteArray("older\r\n") << qint64(lines.size()) << true;
    QTest::newRow("under it, the previous one kept")
        << lines << QByteArray("older\r\n") << qint64(10 * lines.size()) << false;
}

void tst_ServiceLog::rotation()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, previous);
    QFETCH(qint64, limit);
    QFETCH(bool, rotates);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString current = folder.filePath(QStringLiteral("agent.log"));
    const QString older = folder.filePath(QStringLiteral("agent.1.log"));
    QVERIFY(testfiles::writeFile(current, log));
    if (!previous.isEmpty())
        QVERIFY(testfiles::writeFile(older, previous));

    agent::ServiceLog serviceLog(folder.path(), limit);
    QCOMPARE(serviceLog.path(), current);
    serviceLog.rotateIfFull();

    if (rotates) {
        QVERIFY(!QFile::exists(current));
        QCOMPARE(testfiles::readFile(older), log);
    } else {
        QCOMPARE(testfiles::readFile(current), log);
        QCOMPARE(QFile::exists(older), !previous.isEmpty());
        QCOMPARE(testfiles::readFile(older), previous);
    }
}

QTEST_GUILESS_MAIN(tst_ServiceLog)
#include "tst_servicelog.moc"
