/*
 * Runs the device reader as a separate process and checks what it answers for sound, damaged and
 * ill-formed input. runReader() writes the request, a file path, to the process's standard input,
 * waits for it to end, and turns the protocol stream on standard output into a ReaderRun through
 * ReaderStreamParser. The tests then judge that one record: exit code and status, columns, rows,
 * the item that ended the stream and the text on standard error. Several tests first write a
 * database into the shared folder m_dir, changing the jet4 description or the raw bytes to produce
 * their case.
 */
#include "inventoryfixture.h"

#include "inventory/readerprotocol.h"
#include "inventory/readerstreamparser.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace inventory;
using Item = ReaderStreamParser::Item;
namespace proto = inventory::readerprotocol;
using fixture::connection;
using fixture::Connections;
using fixture::Null;
using fixture::recorder;
using fixture::Recorders;

namespace {

// Everything one run of the reader left behind. The initial values describe a run that never
// started or was killed: with CrashExit and NeedMore in place, checks for NormalExit, End or Error
// fail without further handling.
struct ReaderRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QList<QueryColumn> columns;
    QList<QueryRow> rows;
    // NeedMore stays here when the stream stops without an End or Error item, so output cut short
    // is not taken for complete.
    Item::Kind ending = Item::NeedMore;
    int errorNumber = 0;
    QString text;
    QByteArray standardError;
};

ReaderRun runReader(const QByteArray &request, const QStringList &arguments = {},
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                    const QString &workingDirectory = QString())
{
    ReaderRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(fixture::readerPath(), arguments);
    if (!process.waitForStarted())
        return run;
    process.write(request);
    // Closing standard input marks the end of the request, which carries no terminator of its own.
    // A process reading to the end of its input would otherwise wait until the timeout.
    process.closeWriteChannel();
    // Waits up to 60 seconds. QProcess collects both output channels in its own buffers meanwhile,
    // so a long answer cannot block the child on a full pipe.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.standardError = process.readAllStandardError();
    ReaderStreamParser parser;
    parser.append(process.readAllStandardOutput());
    // next() hands out one item per call, and NeedMore once the buffer yields nothing further. The
    // whole output is already in the parser, so NeedMore here means the end and not a pause.
    // Should another closing item follow an End or Error, it overwrites the ending, so the last
    // one counts.
    for (Item item = parser.next(); item.kind != Item::NeedMore; item = parser.next()) {
        if (item.kind == Item::Header)
            run.columns = item.columns;
        else if (item.kind == Item::Row)
            run.rows.append(item.row);
        else {
            run.ending = item.kind;
            run.errorNumber = item.errorNumber;
            run.text = item.text;
        }
    }
    // Bytes left over after the last item do not form a complete item, which overrides even a
    // proper End.
    if (parser.hasTrailingBytes())
        run.ending = Item::Malformed;
    return run;
}

// "text" for a value, "<null>" for Null; fields joined by "|".
QString describe(const QueryRow &row)
{
    QStringList parts;
    for (const QueryField &field : row)
        parts << (field.isNull ? QStringLiteral("<null>") : QString::fromUtf8(field.text));
    return parts.join(u'|');
}

QStringList describe(const QList<QueryRow> &rows)
{
    QStringList lines;
    for (const QueryRow &row : rows)
        lines << describe(row);
    return lines;
}

enum class Damage {
    TruncatedHalf,
    ThreePagesOnly,
    BrokenCatalogMap,
    BrokenConnectionsMap,
    BrokenRecordersMap,
    ZeroPage
};

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestDeviceReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sampleTables_data();
    void sampleTables();
    void deviceQuery_data();
    void deviceQuery();
    void columnTypes_data();
    void columnTypes();
    void queryErrors_data();
    void queryErrors();
    void damagedFiles_data();
    void damagedFiles();
    void everyZeroedPageFailsCleanly();
    void environmentCannotRedirect();
    void badRequests_data();
    void badRequests();

private:
    // Lives as long as the test object. Each test that writes here uses a file name of its own,
    // such as query.mdb or types.mdb, and each data row overwrites the file of the row before.
    QTemporaryDir m_dir;
};

void TestDeviceReader::initTestCase()
{
    // A failure in initTestCase() keeps QtTest from running the test functions, so a wrong reader
    // path shows up once and not as a failure of each test.
    QVERIFY2(QFile::exists(fixture::readerPath()), "TELVAR_DEVICE_READER names no reader");
    QVERIFY(m_dir.isValid());
}

void TestDeviceReader::sampleTables_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("tables"); // "name=rows"

    // The request carries only a path and no password, so files with a password have to be listed
    // just like those without one.
    QTest::newRow("V2000 with password") << QStringLiteral("mdbreader_password_V2000_with-password.mdb")
                                         << QStringList{QStringLiteral("Table1=3")};
    QTest::newRow("V2003 with password") << QStringLiteral("mdbreader_password_V2003_with-password.mdb")
                                         << QStringList{QStringLiteral("Table1=3")};
    QTest::newRow("V2000 without password") << QStringLiteral("mdbreader_password_V2000_no-password.mdb")
                                            << QStringList{QStringLiteral("Table1=3")};
    // A Jet file still has its system tables, so an empty list also shows that those are left out.
    QTest::newRow("no user tables") << QStringLiteral("mdbreader_V2000_empty.mdb") << QStringList{};
    QTest::newRow("products with password")
        << QStringLiteral("jettoobjects_password-database.mdb") << QStringList{QStringLiteral("Products=0")};
    QTest::newRow("products") << QStringLiteral("jettoobjects_database.mdb")
                              << QStringList{QStringLiteral("Products=0")};
    QTest::newRow("deleted row skipped")
        << QStringLiteral("jackcess_delTestV2000.mdb") << QStringList{QStringLiteral("Table=2")};
}

void TestDeviceReader::sampleTables()
{
    QFETCH(QString, file);
    QFETCH(QStringList, tables);
    const QString path = fixture::samplesDir() + u'/' + file;
    QVERIFY2(QFile::exists(path), qPrintable(path + QStringLiteral(" is missing (set TELVAR_SAMPLES_DIR)")));

    const ReaderRun run = runReader(path.toUtf8(), {QStringLiteral("--list-tables")});
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, proto::ExitOk);
    QCOMPARE(run.ending, Item::End);
    QStringList listed;
    for (const QueryRow &row : run.rows)
        listed << QString::fromUtf8(row[0].text) + u'=' + QString::fromUtf8(row[1].text);
    QCOMPARE(listed, tables);
}

void TestDeviceReader::deviceQuery_data()
{
    QTest::addColumn<Connections>("connections");
    QTest::addColumn<Recorders>("recorders");
    QTest::addColumn<QStringList>("expected"); // Address|ID|Name|UDP_Port|MachNo

    QTest::newRow("join in recorder order")
        << Connections{connection(1, u"127.0.0.1"_qs, u"A"_qs), connection(2, u"127.0.0.2"_qs, u"B"_qs),
                       connection(3, u"127.0.0.3"_qs, u"C"_qs)}
        << Recorders{recorder(10, 7, 3), recorder(11, 8, 1), recorder(12, 9, 2)}
        << QStringList{u"127.0.0.3|3|C|5005|7"_qs, u"127.0.0.1|1|A|5005|8"_qs, u"127.0.0.2|2|B|5005|9"_qs};
    QTest::newRow("two recorders on one connection")
        << Connections{connection(1, u"127.0.0.1"_qs, u"Hall"_qs)}
        << Recorders{recorder(1, 1, 1), recorder(2, 2, 1)}
        << QStringList{u"127.0.0.1|1|Hall|5005|1"_qs, u"127.0.0.1|1|Hall|5005|2"_qs};
    // Connection 1 has a Null address, an empty name and a Null port, and its recorder a Null
    // MachNo. The fields must come out as Null, 1, empty, Null and Null, since an empty text is a
    // value and Null is not.
    QTest::newRow("null and empty kept apart")
        << Connections{connection(1, Null, u""_qs, Null), connection(2, u""_qs, Null),
                       connection(3, u"gate"_qs, u"G"_qs)}
        << Recorders{recorder(1, Null, 1), recorder(2, 2, 2), recorder(3, 3, 3)}
        << QStringList{u"<null>|1||<null>|<null>"_qs, u"|2|<null>|5005|2"_qs, u"gate|3|G|5005|3"_qs};
    // A Null key equals nothing in a join, not even another Null, so the connection without an ID
    // and the recorder without a ConID do not meet. ConID 99 names no connection. Only the third
    // recorder is left.
    QTest::newRow("unmatched and null keys dropped")
        << Connections{connection(Null, u"127.0.0.9"_qs, u"no id"_qs),
                       connection(1, u"127.0.0.1"_qs, u"A"_qs)}
        << Recorders{recorder(1, 1, Null), recorder(2, 2, 99), recorder(3, 3, 1)}
        << QStringList{u"127.0.0.1|1|A|5005|3"_qs};
    QTest::newRow("duplicate connection ids in storage order")
        << Connections{connection(5, u"127.0.0.5"_qs, u"first"_qs),
                       connection(5, u"127.0.0.6"_qs, u"second"_qs)}
        << Recorders{recorder(1, 1, 5)}
        << QStringList{u"127.0.0.5|5|first|5005|1"_qs, u"127.0.0.6|5|second|5005|1"_qs};
    QTest::newRow("no rows") << Connections{} << Recorders{} << QStringList{};
    QTest::newRow("no recorders") << Connections{connection(1, u"127.0.0.1"_qs, u"A"_qs)} << Recorders{}
                                  << QStringList{};
    QTest::newRow("text beyond latin-1")
        << Connections{connection(1, u"127.0.0.1"_qs, u"Pförtner € Ωmega"_qs, -1)}
        << Recorders{recorder(1, -32768, 1)} << QStringList{u"127.0.0.1|1|Pförtner € Ωmega|-1|-32768"_qs};
    // 70000 does not fit into 16 bits, yet the reader passes it on unchanged; the range check on
    // ports belongs to DeviceTableBuilder.
    QTest::newRow("extreme numbers") << Connections{connection(2147483647, u"127.0.0.1"_qs, u"max"_qs, 70000)}
                                     << Recorders{recorder(1, 32767, 2147483647)}
                                     << QStringList{u"127.0.0.1|2147483647|max|70000|32767"_qs};
}

void TestDeviceReader::deviceQuery()
{
    QFETCH(Connections, connections);
    QFETCH(Recorders, recorders);
    QFETCH(QStringList, expected);

    const QString path = m_dir.filePath(QStringLiteral("query.mdb"));
    QVERIFY(fixture::writeDevices(path, connections, recorders));
    const ReaderRun run = runReader(path.toUtf8());
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, proto::ExitOk);
    QCOMPARE(run.ending, Item::End);
    QStringList names;
    for (const QueryColumn &column : run.columns)
        names << column.name;
    QCOMPARE(names, (QStringList{u"Address"_qs, u"ID"_qs, u"Name"_qs, u"UDP_Port"_qs, u"MachNo"_qs}));
    QCOMPARE(describe(run.rows), expected);
}

void TestDeviceReader::columnTypes_data()
{
    QTest::addColumn<int>("udpPortType");
    QTest::addColumn<int>("machNoType");
    QTest::newRow("long port, integer machine number")
        << int(jet4::ColumnType::Long) << int(jet4::ColumnType::Integer);
    QTest::newRow("integer port, long machine number")
        << int(jet4::ColumnType::Integer) << int(jet4::ColumnType::Long);
    QTest::newRow("text port and machine number")
        << int(jet4::ColumnType::Text) << int(jet4::ColumnType::Text);
}

void TestDeviceReader::columnTypes()
{
    QFETCH(int, udpPortType);
    QFETCH(int, machNoType);
    // Translates a column type of the database into the type code expected in the stream's header.
    // The data rows use just the three types listed; the final 0 covers values outside them.
    auto code = [](int type) {
        switch (jet4::ColumnType(type)) {
        case jet4::ColumnType::Integer:
            return quint8(proto::TypeInteger);
        case jet4::ColumnType::Long:
            return quint8(proto::TypeLong);
        case jet4::ColumnType::Text:
            return quint8(proto::TypeText);
        }
        return quint8(0);
    };
    jet4::DeviceDatabaseOptions options;
    options.udpPortType = jet4::ColumnType(udpPortType);
    options.machNoType = jet4::ColumnType(machNoType);
    // The port and the machine number start as Null and are filled in below, because the kind of
    // value has to suit the column type chosen for the row. Index 3 in the first table is
    // UDP_Port, index 1 in the second is MachNo.
    jet4::Database db = jet4::deviceDatabase({connection(1, u"127.0.0.1"_qs, u"A"_qs, Null)},
                                             {recorder(1, Null, 1)}, options);
    // The writer stores numbers; text columns get the numbers as text.
    db.tables[0].rows[0][3] =
        options.udpPortType == jet4::ColumnType::Text ? jet4::Value(u"5005"_qs) : jet4::Value(qint64(5005));
    db.tables[1].rows[0][1] =
        options.machNoType == jet4::ColumnType::Text ? jet4::Value(u"12"_qs) : jet4::Value(qint64(12));
    const QString path = m_dir.filePath(QStringLiteral("types.mdb"));
    QVERIFY(fixture::writeFixture(path, db));

    const ReaderRun run = runReader(path.toUtf8());
    QCOMPARE(run.exitCode, proto::ExitOk);
    QCOMPARE(run.columns.size(), 5);
    QCOMPARE(run.columns[0].type, quint8(proto::TypeText));
    QCOMPARE(run.columns[1].type, quint8(proto::TypeLong));
    QCOMPARE(run.columns[3].type, code(udpPortType));
    QCOMPARE(run.columns[4].type, code(machNoType));
    QCOMPARE(describe(run.rows), QStringList{u"127.0.0.1|1|A|5005|12"_qs});
}

void TestDeviceReader::queryErrors_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    QTest::newRow("no TimeRecorders") << QStringLiteral("drop TimeRecorders") << int(proto::ErrTableNotFound)
                                      << QStringLiteral("'TimeRecorders'");
    QTest::newRow("no Connections") << QStringLiteral("drop Connections") << int(proto::ErrTableNotFound)
                                    << QStringLiteral("'Connections'");
    // In an Access query a name that matches no column counts as a parameter without a value, so
    // the error speaks of parameters and not of a missing column.
    QTest::newRow("no MachNo column")
        << QStringLiteral("rename MachNo") << int(proto::ErrNoValueGiven)
        << QStringLiteral("No value given for one or more required parameters.");
    QTest::newRow("no Address column") << QStringLiteral("rename Address") << int(proto::ErrNoValueGiven)
                                       << QStringLiteral("No value given");
    QTest::newRow("text key against number")
        << QStringLiteral("text ConID") << int(proto::ErrTypeMismatchInExpr)
        << QStringLiteral("Type mismatch in expression.");
    QTest::newRow("names differ only in case") << QStringLiteral("lower-case names") << 0 << QString();
}

void TestDeviceReader::queryErrors()
{
    QFETCH(QString, change);
    QFETCH(int, error);
    QFETCH(QString, text);

    jet4::Database db = jet4::deviceDatabase({connection(1, u"127.0.0.1"_qs, u"A"_qs)}, {recorder(1, 1, 1)});
    if (change == u"drop TimeRecorders")
        db.tables.removeAt(1);
    else if (change == u"drop Connections")
        db.tables.removeAt(0);
    else if (change == u"rename MachNo")
        db.tables[1].columns[1].name = QStringLiteral("MachineNo");
    else if (change == u"rename Address")
        db.tables[0].columns[1].name = QStringLiteral("Host");
    else if (change == u"text ConID") {
        // The cell becomes text along with the column, so value and type agree within the file and
        // the key still reads 1. Only the types of the two joined keys differ.
        db.tables[1].columns[2].type = jet4::ColumnType::Text;
        db.tables[1].rows[0][2] = u"1"_qs;
    } else if (change == u"lower-case names") {
        db.tables[0].name = QStringLiteral("connections");
        db.tables[1].name = QStringLiteral("TIMERECORDERS");
        db.tables[1].columns[1].name = QStringLiteral("machno");
        db.tables[0].columns[3].name = QStringLiteral("udp_port");
    }
    const QString path = m_dir.filePath(QStringLiteral("errors.mdb"));
    QVERIFY(fixture::writeFixture(path, db));

    const ReaderRun run = runReader(path.toUtf8());
    QCOMPARE(run.status, QProcess::NormalExit);
    if (error == 0) {
        QCOMPARE(run.exitCode, proto::ExitOk);
        QCOMPARE(describe(run.rows), QStringList{u"127.0.0.1|1|A|5005|1"_qs});
        return;
    }
    QCOMPARE(run.exitCode, proto::ExitDatabaseError);
    QCOMPARE(run.ending, Item::Error);
    QVERIFY(run.columns.isEmpty()); // the query never ran
    QCOMPARE(run.errorNumber, error);
    QVERIFY2(run.text.contains(text), qPrintable(run.text));
    // One line on standard error says why.
    QVERIFY(run.standardError.contains(text.toUtf8()));
    QCOMPARE(run.standardError.count('\n'), 1);
}

void TestDeviceReader::damagedFiles_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("cut in half") << Damage::TruncatedHalf;
    QTest::newRow("three pages only") << Damage::ThreePagesOnly;
    QTest::newRow("catalog usage map zero length") << Damage::BrokenCatalogMap;
    QTest::newRow("Connections usage map zero length") << Damage::BrokenConnectionsMap;
    QTest::newRow("TimeRecorders usage map zero length") << Damage::BrokenRecordersMap;
}

void TestDeviceReader::damagedFiles()
{
    QFETCH(Damage, damage);
    const jet4::DeviceList devices = jet4::generatedDevices(3000, 0x7F000001);
    const QString path = m_dir.filePath(QStringLiteral("damaged.mdb"));
    QVERIFY(fixture::writeDevices(path, devices.connections, devices.recorders));
    QByteArray bytes = fixture::readFile(path);
    switch (damage) {
    case Damage::TruncatedHalf:
        // Dividing before multiplying rounds down to whole pages: 101 pages become 50, not 50 and
        // a half. The file then lacks pages but has no partial one.
        bytes.truncate(bytes.size() / 2 / fixture::PageSize * fixture::PageSize);
        break;
    case Damage::ThreePagesOnly:
        bytes.truncate(3 * fixture::PageSize);
        break;
    case Damage::BrokenCatalogMap:
        // The second argument is the page of a table definition. The catalog has its definition on
        // page 2 of a Jet file; for the two user tables the page is looked up in the bytes.
        QVERIFY(fixture::breakUsageMap(bytes, 2));
        break;
    case Damage::BrokenConnectionsMap:
        QVERIFY(fixture::breakUsageMap(bytes, fixture::tableDefinitionPage(bytes, 4)));
        break;
    case Damage::BrokenRecordersMap:
        QVERIFY(fixture::breakUsageMap(bytes, fixture::tableDefinitionPage(bytes, 3)));
        break;
    case Damage::ZeroPage:
        break;
    }
    QVERIFY(fixture::writeFile(path, bytes));

    const ReaderRun run = runReader(path.toUtf8());
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, proto::ExitDatabaseError);
    QCOMPARE(run.ending, Item::Error);
    // Rows read before the damage was met may have been sent already, so their number need not be
    // 0. It only has to stay below that of the recorders written.
    QVERIFY2(run.rows.size() < devices.recorders.size(), "a damaged file must not pass for complete");
    QVERIFY(!run.text.isEmpty());
    QVERIFY(!run.standardError.isEmpty());
}

void TestDeviceReader::everyZeroedPageFailsCleanly()
{
    const jet4::DeviceList devices = jet4::generatedDevices(400, 0x7F000001);
    const QString path = m_dir.filePath(QStringLiteral("zeroed.mdb"));
    QVERIFY(fixture::writeDevices(path, devices.connections, devices.recorders));
    const QByteArray original = fixture::readFile(path);
    const int pages = int(original.size() / fixture::PageSize);
    QVERIFY(pages > 6);
    for (int page = 0; page < pages; ++page) {
        // Starts from the intact bytes each time, so a single page is zeroed in each run and a
        // failure can be pinned to the page named in where.
        QByteArray bytes = original;
        fixture::zeroPage(bytes, page);
        QVERIFY(fixture::writeFile(path, bytes));
        const ReaderRun run = runReader(path.toUtf8());
        const QByteArray where = "page " + QByteArray::number(page);
        QVERIFY2(run.status == QProcess::NormalExit, where.constData());
        // Every page of the fixture carries something the query needs.
        QVERIFY2(run.exitCode == proto::ExitDatabaseError, where.constData());
        QVERIFY2(run.ending == Item::Error, where.constData());
    }
}

void TestDeviceReader::environmentCannotRedirect()
{
    // libmdb would look for a missing file along MDBPATH; the reader must not.
    QTemporaryDir elsewhere;
    QVERIFY(fixture::writeDevices(fixture::databasePath(elsewhere.path()),
                                  {connection(1, u"127.0.0.1"_qs, u"A"_qs)}, {recorder(1, 1, 1)}));
    // The reader gets the bare name Orvel.mdb and an empty working directory, while MDBPATH points
    // to a folder that holds a valid file of that name. If the reader searched along MDBPATH, it
    // would succeed.
    QTemporaryDir empty;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MDBPATH"), elsewhere.path());
    environment.insert(QStringLiteral("MDBICONV"), QStringLiteral("UTF-16"));
    const ReaderRun run = runReader("Orvel.mdb", {}, environment, empty.path());
    QCOMPARE(run.exitCode, proto::ExitDatabaseError);
    QCOMPARE(run.errorNumber, int(proto::ErrUnspecified));
    QCOMPARE(run.text, QStringLiteral("Could not find file 'Orvel.mdb'."));

    // The counterpart with the same environment: the name resolves against the working directory,
    // so the failure above came from the missing file and not from the variables. The record also
    // has to read as plain UTF-8 despite MDBICONV.
    const ReaderRun found = runReader("Orvel.mdb", {}, environment, elsewhere.path());
    QCOMPARE(found.exitCode, proto::ExitOk);
    QCOMPARE(describe(found.rows), QStringList{u"127.0.0.1|1|A|5005|1"_qs});
}

void TestDeviceReader::badRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("no path") << QByteArray() << QStringList{} << proto::ExitUsage;
    QTest::newRow("only a line feed") << QByteArray("\n") << QStringList{} << proto::ExitUsage;
    // The length is given because the constructor would otherwise stop at the NUL and pass just
    // /tmp/a. The eight bytes include the NUL and the b after it.
    QTest::newRow("NUL in path") << QByteArray("/tmp/a\0b", 8) << QStringList{} << proto::ExitUsage;
    // With no file at that path, ExitUsage shows that the arguments were judged before the file
    // was looked for; a missing file alone leads to ExitDatabaseError.
    QTest::newRow("unknown option") << QByteArray("/tmp/x.mdb") << QStringList{u"--sql"_qs}
                                    << proto::ExitUsage;
    QTest::newRow("a query is not taken")
        << QByteArray("/tmp/x.mdb") << QStringList{u"--list-tables"_qs, u"SELECT * FROM MSysObjects"_qs}
        << proto::ExitUsage;
    // The request itself is well formed, so the fault lies with what the path names and the exit
    // code is the one for database errors.
    QTest::newRow("directory") << QByteArray("/tmp") << QStringList{} << proto::ExitDatabaseError;
}

void TestDeviceReader::badRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const ReaderRun run = runReader(request, arguments);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.rows.isEmpty());
    QVERIFY(!run.standardError.isEmpty());
}

QTEST_MAIN(TestDeviceReader)
#include "tst_devicereader.moc"
