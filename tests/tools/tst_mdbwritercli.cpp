// telvar-mdb-writer end to end: device lists in, Access files out, read back by libmdb and by
// mdb-reader.

#include "libmdbreader.h"
#include "nodemdbreader.h"
#include "readcomparison.h"

#include "jet4/databaseheader.h"
#include "jet4/devicedatabase.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using jet4::ConnectionRow;
using jet4::RecorderRow;

// Runs the built writer as a child process and judges it by exit code, error text and the file it
// leaves. A test row holds a command line, the bytes for standard input, and either the expected
// table rows or a piece of the expected error message. writesDevices() reads the file back with
// two separate readers and then decodes the header, while rejectsBadInput() wants exit code 1 and
// no file. The metatypes let QTest carry these types as data columns.
Q_DECLARE_METATYPE(jet4::ConnectionRow)
Q_DECLARE_METATYPE(jet4::RecorderRow)
Q_DECLARE_METATYPE(jet4::ColumnType)

namespace {

constexpr auto NoValue = std::nullopt;

struct Run
{
    // Stays -1 when the writer could not start, crashed or timed out, so such a run matches
    // neither the 0 nor the 1 the tests ask for.
    int exitCode = -1;
    QString standardError;
};

Run runWriter(const QStringList &arguments, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral(MDB_WRITER_PATH), arguments);
    if (!p.waitForStarted())
        return {};
    p.write(input);
    // Without end of input the writer would keep waiting for more TSV lines, since readTsv() loops
    // until the stream ends.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// The devices of --generate, built from the documented rule with an independent address formatter.
jet4::DeviceList expectedGenerated(int count, const QString &first, qint64 port)
{
    jet4::DeviceList list;
    // Goes through QHostAddress rather than the writer's own parseIpv4(), so a mistake there would
    // show up as a difference.
    const quint32 start = QHostAddress(first).toIPv4Address();
    for (int i = 1; i <= count; ++i) {
        list.connections.append(
            {i, QHostAddress(start + quint32(i - 1)).toString(), QStringLiteral("Device %1").arg(i), port});
        // MachNo runs from 1 to 32767 and so fits 16 bits: i = 32766 gives 32767, i = 32767 gives
        // 1 and i = 33000 gives 234.
        list.recorders.append({i, i % 32767 + 1, i});
    }
    return list;
}

} // namespace

class TestMdbWriterCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesDevices_data();
    void writesDevices();
    void rejectsBadInput_data();
    void rejectsBadInput();

private:
    // Shared by the rows of both tests, which use different file names in it; removed together
    // with the object.
    QTemporaryDir m_dir;
};

void TestMdbWriterCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An unusable mdb-reader fails the whole run here, before any row is tried, instead of
    // dropping half of the comparison.
    const QString reason = NodeMdbReader::unavailableReason();
    QVERIFY2(reason.isEmpty(), qPrintable(reason));
}

void TestMdbWriterCli::writesDevices_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("password");
    QTest::addColumn<jet4::ColumnType>("udpPortType");
    QTest::addColumn<jet4::ColumnType>("machNoType");
    QTest::addColumn<QList<ConnectionRow>>("connections");
    QTest::addColumn<QList<RecorderRow>>("recorders");

    const auto Long = jet4::ColumnType::Long;
    const auto Integer = jet4::ColumnType::Integer;

    QTest::newRow("TSV on stdin with Nulls, empties and ports")
        << QStringList{QStringLiteral("-")}
        << QByteArray("# comment line\n"
                      "127.0.0.1\tFront door\t1\n"
                      "\n"
                      "\\N\tNo address\t2\t\\N\n"
                      "127.0.0.3\t\t-5\t70000\r\n"
                      "\t\\N\t\\N\t1004\n"
                      "127.0.0.5\tGer\xc3\xa4t \xce\xa9\t32767\n")
        << QString() << Long << Integer
        << QList<ConnectionRow>{{1, QStringLiteral("127.0.0.1"), QStringLiteral("Front door"), 5005},
                                {2, NoValue, QStringLiteral("No address"), NoValue},
                                {3, QStringLiteral("127.0.0.3"), QString(), 70000},
                                {4, QString(), NoValue, 1004},
                                {5, QStringLiteral("127.0.0.5"), QStringLiteral("Gerät Ω"), 5005}}
        << QList<RecorderRow>{{1, 1, 1}, {2, 2, 2}, {3, -5, 3}, {4, NoValue, 4}, {5, 32767, 5}};

    // The first input line is taken as the password and the TSV starts after it, so Gate is ID 1.
    // Gate has no port and takes -1 from --udp-port; 32767 is the top of the 16-bit column.
    QTest::newRow("password first on stdin, then TSV, Integer port column")
        << QStringList{QStringLiteral("--password-stdin"), QStringLiteral("--udp-port-type"),
                       QStringLiteral("integer"), QStringLiteral("--udp-port"), QStringLiteral("-1")}
        << QByteArray("QZPW7315\n127.9.9.9\tGate\t7\n127.9.9.10\tGate 2\t8\t32767\n")
        << QStringLiteral("QZPW7315") << Integer << Integer
        << QList<ConnectionRow>{{1, QStringLiteral("127.9.9.9"), QStringLiteral("Gate"), -1},
                                {2, QStringLiteral("127.9.9.10"), QStringLiteral("Gate 2"), 32767}}
        << QList<RecorderRow>{{1, 7, 1}, {2, 8, 2}};

    QTest::newRow("Long MachNo holds values outside 16 bits")
        << QStringList{QStringLiteral("--machno-type"), QStringLiteral("long")}
        << QByteArray("127.0.0.1\tA\t40000\n127.0.0.2\tB\t-40000\n") << QString() << Long << Long
        << QList<ConnectionRow>{{1, QStringLiteral("127.0.0.1"), QStringLiteral("A"), 5005},
                                {2, QStringLiteral("127.0.0.2"), QStringLiteral("B"), 5005}}
        << QList<RecorderRow>{{1, 40000, 1}, {2, -40000, 2}};

    QTest::newRow("empty input gives empty tables")
        << QStringList{} << QByteArray() << QString() << Long << Integer << QList<ConnectionRow>{}
        << QList<RecorderRow>{};

    const jet4::DeviceList small = expectedGenerated(4, QStringLiteral("127.1.0.254"), 5005);
    QTest::newRow("generate across an octet boundary")
        << QStringList{QStringLiteral("--generate"), QStringLiteral("4"), QStringLiteral("--first"),
                       QStringLiteral("127.1.0.254")}
        << QByteArray() << QString() << Long << Integer << small.connections << small.recorders;

    const jet4::DeviceList big = expectedGenerated(33000, QStringLiteral("127.1.0.1"), 4000);
    QTest::newRow("generate 33000 with password, MachNo wraps")
        << QStringList{QStringLiteral("--generate"), QStringLiteral("33000"), QStringLiteral("--udp-port"),
                       QStringLiteral("4000"), QStringLiteral("--password-stdin")}
        << QByteArray("s3cr\xc3\xa9t\n") << QStringLiteral("s3crét") << Long << Integer << big.connections
        << big.recorders;
}

void TestMdbWriterCli::writesDevices()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, password);
    QFETCH(jet4::ColumnType, udpPortType);
    QFETCH(jet4::ColumnType, machNoType);
    QFETCH(QList<ConnectionRow>, connections);
    QFETCH(QList<RecorderRow>, recorders);

    const QString path = m_dir.filePath(QStringLiteral("devices.mdb"));
    // Rows write to the same path; a file left by the row before must not pass for this row's
    // output.
    QFile::remove(path);
    const Run run = runWriter(QStringList{QStringLiteral("-o"), path} + arguments, input);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    // Guarded because contains() is true for an empty string, which would fail the rows without a
    // password.
    if (!password.isEmpty())
        QVERIFY(!run.standardError.contains(password));

    jet4::DeviceDatabaseOptions options;
    options.udpPortType = udpPortType;
    options.machNoType = machNoType;
    options.password = password;
    const jet4::Database expected = jet4::deviceDatabase(connections, recorders, options);

    QString error;
    const std::optional<ReadDatabase> viaLibMdb = LibMdbReader::read(path, &error);
    QVERIFY2(viaLibMdb, qPrintable(error));
    QCOMPARE(readDifference(expected, *viaLibMdb, ReaderKind::LibMdb), QString());
    const std::optional<ReadDatabase> viaMdbReader = NodeMdbReader::read(path, &error);
    QVERIFY2(viaMdbReader, qPrintable(error));
    QCOMPARE(readDifference(expected, *viaMdbReader, ReaderKind::MdbReader), QString());
    QCOMPARE(viaMdbReader->password, password);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const std::optional<jet4::DatabaseHeader> header =
        jet4::decodeDatabaseHeader(f.read(jet4::PageSize), &error);
    QVERIFY2(header, qPrintable(error));
    QCOMPARE(header->password, password);
}

void TestMdbWriterCli::rejectsBadInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("errorPart");
    const QString out = QStringLiteral("-o");
    QTest::newRow("no output") << QStringList{QStringLiteral("--generate"), QStringLiteral("1")}
                               << QByteArray() << "--output";
    QTest::newRow("two fields") << QStringList{out} << QByteArray("127.0.0.1\tA\n") << "line 1";
    QTest::newRow("five fields") << QStringList{out} << QByteArray("a\tb\t1\t2\t3\n") << "line 1";
    QTest::newRow("machno not a number")
        << QStringList{out} << QByteArray("# c\n127.0.0.1\tA\tseven\n") << "line 2";
    QTest::newRow("port not a number")
        << QStringList{out} << QByteArray("127.0.0.1\tA\t1\t80x\n") << "udp_port";
    // One above the 16-bit maximum of 32767. number() accepts it, so the rejection comes only when
    // the database is built or written.
    QTest::newRow("machno beyond an Integer column")
        << QStringList{out} << QByteArray("127.0.0.1\tA\t32768\n") << "range";
    QTest::newRow("port beyond an Integer column")
        << QStringList{out, QStringLiteral("--udp-port-type"), QStringLiteral("integer")}
        << QByteArray("127.0.0.1\tA\t1\t40000\n") << "range";
    QTest::newRow("unknown column type")
        << QStringList{out, QStringLiteral("--machno-type"), QStringLiteral("short")} << QByteArray()
        << "machno-type";
    QTest::newRow("generate with a file")
        << QStringList{out, QStringLiteral("--generate"), QStringLiteral("2"), QStringLiteral("devices.tsv")}
        << QByteArray() << "exclude";
    QTest::newRow("generate with a bad first address")
        << QStringList{out, QStringLiteral("--generate"), QStringLiteral("2"), QStringLiteral("--first"),
                       QStringLiteral("127.1.0")}
        << QByteArray() << "IPv4";
    QTest::newRow("generate past the last address")
        << QStringList{out, QStringLiteral("--generate"), QStringLiteral("2"), QStringLiteral("--first"),
                       QStringLiteral("255.255.255.255")}
        << QByteArray() << "255.255.255.255";
    QTest::newRow("negative count") << QStringList{out, QStringLiteral("--generate"), QStringLiteral("-3")}
                                    << QByteArray() << "count";
    QTest::newRow("password expected but stdin empty")
        << QStringList{out, QStringLiteral("--password-stdin")} << QByteArray() << "password-stdin";
    // One character over the limit of 20. run() does not check the length, so the message has to
    // come back through the error text of writeDatabase().
    QTest::newRow("password of 21 characters")
        << QStringList{out, QStringLiteral("--password-stdin"), QStringLiteral("--generate"),
                       QStringLiteral("1")}
        << QByteArray("ABCDEFGHIJKLMNOPQRSTU\n") << "20 characters";
    QTest::newRow("bad line after a password") << QStringList{out, QStringLiteral("--password-stdin")}
                                               << QByteArray("QZPW7315\nbroken line\n") << "line 1";
    QTest::newRow("missing device file")
        << QStringList{out, QStringLiteral("/nonexistent/devices.tsv")} << QByteArray() << "cannot open";
}

void TestMdbWriterCli::rejectsBadInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, errorPart);
    const QString path = m_dir.filePath(QStringLiteral("rejected.mdb"));
    // The rows hold a bare -o, and its value goes in right behind it here. QFETCH gave a local
    // copy, so the row's data is unchanged.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("-o"))
        arguments.insert(1, path);
    const Run run = runWriter(arguments, input);
    // Exactly 1, so a crash or timeout, which gives -1, does not count as a rejection.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardError.contains(errorPart), qPrintable(run.standardError));
    // Neither password used by the rows may show up in an error message, even when the password
    // itself or a line after it caused the failure.
    QVERIFY(!run.standardError.contains(QStringLiteral("QZPW7315")));
    QVERIFY(!run.standardError.contains(QStringLiteral("ABCDEFGHIJKLMNOPQRSTU")));
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestMdbWriterCli)
#include "tst_mdbwritercli.moc"
