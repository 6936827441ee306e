// Files written by the Jet 4 writer must read back identically in two independent readers:
// mdbtools' libmdb and the npm package mdb-reader.

#include "libmdbreader.h"
#include "nodemdbreader.h"
#include "readcomparison.h"

#include "jet4/databaseheader.h"
#include "jet4/databasewriter.h"
#include "jet4/devicedatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using jet4::Column;
using jet4::ColumnType;
using jet4::Database;
using jet4::Table;
using jet4::Value;

// Makes Database known to Qt's meta-type system, so that the data functions below can hand whole
// databases to their tests as a column.
Q_DECLARE_METATYPE(jet4::Database)

namespace {

// A Value holding std::monostate is a database Null; a QString(), though null to Qt, is an empty
// text.
const Value Null = std::monostate{};

Table table(const QString &name, const QList<Column> &columns, const QList<QList<Value>> &rows = {})
{
    return Table{name, columns, rows};
}

// Sets Null beside empty text and zero, the values easiest to confuse: the first row is all Null,
// the second has an Id and otherwise only empty texts and zeros, the others mix them.
Database nullsAndEmptyTexts()
{
    Database db;
    db.tables.append(table(QStringLiteral("Mixed"),
                           {{QStringLiteral("Id"), ColumnType::Long},
                            {QStringLiteral("Label"), ColumnType::Text, 20},
                            {QStringLiteral("Small"), ColumnType::Integer},
                            {QStringLiteral("Note"), ColumnType::Text, 255},
                            {QStringLiteral("Big"), ColumnType::Long}},
                           {{Null, Null, Null, Null, Null},
                            {qint64(1), QString(), qint64(0), QString(), qint64(0)},
                            {qint64(2), Null, qint64(7), QString(), Null},
                            {qint64(3), QString(), Null, Null, qint64(9)},
                            {qint64(4), QStringLiteral("a"), qint64(-1), QStringLiteral("bc"), qint64(-1)}}));
    // A table without variable columns has no offset table in its rows.
    db.tables.append(
        table(QStringLiteral("Numbers"),
              {{QStringLiteral("A"), ColumnType::Integer}, {QStringLiteral("B"), ColumnType::Long}},
              {{Null, qint64(5)}, {qint64(6), Null}, {Null, Null}}));
    // Nothing but text columns: the fixed area is empty.
    db.tables.append(
        table(QStringLiteral("Texts"),
              {{QStringLiteral("T1"), ColumnType::Text, 10}, {QStringLiteral("T2"), ColumnType::Text, 10}},
              {{QString(), Null}, {Null, QString()}, {QStringLiteral("x"), QStringLiteral("yz")}}));
    return db;
}

Database nonAsciiTexts()
{
    Database db;
    // Both texts fill the 255-character column. U+00FF still fits in one byte per character, Ω
    // (U+03A9) does not, so the second text takes 510 bytes in UTF-16.
    const QString latin1Max = QString(255, QChar(0xFF));
    const QString wide = QString(255, QChar(0x03A9));
    db.tables.append(
        table(QStringLiteral("Geräte Ω"),
              {{QStringLiteral("Größe"), ColumnType::Text, 255}, {QStringLiteral("Ωmega"), ColumnType::Long}},
              {{QStringLiteral("Gerät Nr. 5"), qint64(1)}, // one byte per character
               {QStringLiteral("Ωmega"), qint64(2)},       // two bytes per character
               {QStringLiteral("東京 Büro"), qint64(3)},
               {QStringLiteral("\u00ff"), qint64(4)}, // the byte value of the marker
               {QStringLiteral("\u00ff\u00fe"), qint64(5)},
               {QStringLiteral("x\U0001F600y"), qint64(6)}, // outside the BMP
               {QStringLiteral("\u0001\u007f\u0080"), qint64(7)},
               {latin1Max, qint64(8)},
               {wide, qint64(9)},
               {QStringLiteral("ab"), qint64(10)},
               {QStringLiteral("z"), qint64(11)}}));
    return db;
}

Database integerAndLongLimits()
{
    Database db;
    // Paired by index, so both lists need the same length. They hold both ends of the 16-bit and
    // 32-bit ranges and values around a byte or word boundary, such as 255 and 256; 32768 is the
    // first positive value only a Long can take.
    const QList<qint64> integers = {-32768, -32767, -1, 0, 1, 255, 256, 32767};
    const QList<qint64> longs = {-2147483648LL, -65536, -1, 0, 1, 65536, 2147483647LL, 32768};
    Table t = table(QStringLiteral("Limits"),
                    {{QStringLiteral("I"), ColumnType::Integer}, {QStringLiteral("L"), ColumnType::Long}});
    for (qsizetype i = 0; i < integers.size(); ++i)
        t.rows.append({integers[i], longs[i]});
    db.tables.append(t);
    return db;
}

Database deviceTables(int count, const QString &password)
{
    const jet4::DeviceList devices = jet4::generatedDevices(count, 0x7F010001u);
    jet4::DeviceDatabaseOptions options;
    options.password = password;
    return jet4::deviceDatabase(devices.connections, devices.recorders, options);
}

// Rows of about 140 bytes: 33,000 of them need more than 512 data pages.
Database wideRows()
{
    // A Jet 4 page has 4096 bytes and so holds about 29 such rows; 33,000 rows come to some 1,140
    // pages, well over the 512.
    Table t = table(QStringLiteral("Wide"), {{QStringLiteral("Id"), ColumnType::Long},
                                             {QStringLiteral("Payload"), ColumnType::Text, 255}});
    // leftJustified() pads with dots, so "row 7 " and "row 32999 " both become payloads of 120
    // characters and the rows differ only in content, not in size.
    for (int i = 0; i < 33000; ++i)
        t.rows.append({qint64(i), QStringLiteral("row %1 ").arg(i).leftJustified(120, QLatin1Char('.'))});
    Database db;
    db.tables = {t};
    return db;
}

// 120 columns with 60-character names: the definition spans several pages.
Database longDefinition()
{
    Table t;
    t.name = QStringLiteral("ManyColumns");
    for (int c = 0; c < 120; ++c) {
        // The types repeat every three columns: 0 is Integer, 1 Long, 2 Text, 3 Integer again. The
        // cell loop below picks its values by the same c % 3, so the two must change together.
        const ColumnType type = c % 3 == 0   ? ColumnType::Integer
                                : c % 3 == 1 ? ColumnType::Long
                                             : ColumnType::Text;
        // "Column 007 " is 11 characters and is padded with x to 60; the number comes first, which
        // keeps the names distinct. The size 8 leaves room for the longest text, "3/119".
        t.columns.append(
            {QStringLiteral("Column %1 ").arg(c, 3, 10, QLatin1Char('0')).leftJustified(60, QLatin1Char('x')),
             type, 8});
    }
    for (int r = 0; r < 4; ++r) {
        QList<Value> row;
        // The Nulls move one column to the left with each row: columns 0, 7, 14 in row 0, columns
        // 6, 13, 20 in row 1. The numbers stay within their types: Integer cells run from -29999
        // to 28503, Long cells reach 118 × 1000003 = 118000354 in size.
        for (int c = 0; c < 120; ++c) {
            if ((r + c) % 7 == 0)
                row.append(Null);
            else if (c % 3 == 0)
                row.append(qint64((c - 60) * 500 + r));
            else if (c % 3 == 1)
                row.append(qint64(c) * 1000003 * (r % 2 ? -1 : 1));
            else
                row.append(QStringLiteral("%1/%2").arg(r).arg(c));
        }
        t.rows.append(row);
    }
    Database db;
    db.tables = {t};
    return db;
}

// Pairs a table without rows with 40 small ones, 41 user tables in all;
// rejectsInvalidDatabases_data() expects 60 tables to be refused.
Database emptyAndManyTables()
{
    Database db;
    db.tables.append(table(QStringLiteral("Empty"), {{QStringLiteral("Id"), ColumnType::Long}}));
    for (int i = 0; i < 40; ++i)
        db.tables.append(table(QStringLiteral("T%1").arg(i), {{QStringLiteral("Id"), ColumnType::Long}},
                               {{qint64(i)}, {qint64(-i)}}));
    return db;
}

// number counts pages from 0. A number past the end gives an empty array, so callers must have a
// valid one before they index into the result.
QByteArray page(const QByteArray &file, qint64 number)
{
    return file.mid(number * jet4::PageSize, jet4::PageSize);
}

} // namespace

// Qt Test calls initTestCase() first and then each test once per row of the _data function that
// bears its name; QFETCH picks up the row's columns by name. The tests check written files through
// two readers, the header encoding against real files, the date conversion, and how bad input and
// failed writes are handled.
class TestJet4Writer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void usageMapAndDefinitionLayout_data();
    void usageMapAndDefinitionLayout();
    void sampleHeaders_data();
    void sampleHeaders();
    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void headerRejectsOtherFiles_data();
    void headerRejectsOtherFiles();
    void oleDate_data();
    void oleDate();
    void rejectsInvalidDatabases_data();
    void rejectsInvalidDatabases();
    void failedWriteKeepsOldFile();

private:
    // Shared by the tests for their files and removed with the test object.
    // failedWriteKeepsOldFile() lists it for leftovers, so a stray temporary file of an earlier
    // test would fail there too.
    QTemporaryDir m_dir;
};

void TestJet4Writer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The second reader is part of the proof: a missing installation is a failure, not a skip.
    const QString reason = NodeMdbReader::unavailableReason();
    QVERIFY2(reason.isEmpty(), qPrintable(reason));
}

void TestJet4Writer::roundTrip_data()
{
    // Each row's name becomes a file name in roundTrip(), so names must be unique and hold only
    // characters a file name may have.
    QTest::addColumn<Database>("db");
    QTest::newRow("nulls and empty texts") << nullsAndEmptyTexts();
    QTest::newRow("non-ASCII names and texts") << nonAsciiTexts();
    QTest::newRow("integer and long limits") << integerAndLongLimits();
    QTest::newRow("device tables") << deviceTables(3, {});
    QTest::newRow("device tables with password") << deviceTables(3, QStringLiteral("QZPW7315"));
    QTest::newRow("33000 devices") << deviceTables(33000, {});
    QTest::newRow("33000 wide rows") << wideRows();
    QTest::newRow("long table definition") << longDefinition();
    QTest::newRow("empty and many tables") << emptyAndManyTables();
    QTest::newRow("no tables") << Database{};
}

void TestJet4Writer::roundTrip()
{
    QFETCH(Database, db);
    // "device tables" becomes device_tables.mdb; a file per row keeps one case from reading what
    // another wrote.
    const QString path =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + u".mdb");
    QString error;
    QVERIFY2(jet4::writeDatabase(path, db, &error), qPrintable(error));

    const std::optional<ReadDatabase> viaLibMdb = LibMdbReader::read(path, &error);
    QVERIFY2(viaLibMdb, qPrintable(error));
    const QString libMdbDiff = readDifference(db, *viaLibMdb, ReaderKind::LibMdb);
    QVERIFY2(libMdbDiff.isEmpty(), qPrintable(QStringLiteral("libmdb: ") + libMdbDiff));

    const std::optional<ReadDatabase> viaMdbReader = NodeMdbReader::read(path, &error);
    QVERIFY2(viaMdbReader, qPrintable(error));
    const QString mdbReaderDiff = readDifference(db, *viaMdbReader, ReaderKind::MdbReader);
    QVERIFY2(mdbReaderDiff.isEmpty(), qPrintable(QStringLiteral("mdb-reader: ") + mdbReaderDiff));
    QCOMPARE(viaMdbReader->password, db.password);
}

void TestJet4Writer::usageMapAndDefinitionLayout_data()
{
    // mapType is the first byte of the usage map as libmdb read it: 0 for a map held inline, 1 for
    // one that refers to bitmap pages.
    QTest::addColumn<Database>("db");
    QTest::addColumn<int>("mapType");
    QTest::addColumn<bool>("chainedDefinition");
    QTest::newRow("33000 devices fit an inline map") << deviceTables(33000, {}) << 0 << false;
    QTest::newRow("more than 512 pages need bitmap pages") << wideRows() << 1 << false;
    QTest::newRow("long definition continues on further pages") << longDefinition() << 0 << true;
}

// The round trip proves the readers agree; this proves the cases meant to exercise the
// reference usage map and the chained definition really do.
void TestJet4Writer::usageMapAndDefinitionLayout()
{
    QFETCH(Database, db);
    QFETCH(int, mapType);
    QFETCH(bool, chainedDefinition);
    // The definition pages are inspected in this image, at page numbers libmdb found in the
    // written file, so the test needs buildDatabase() and writeDatabase() to lay the same database
    // out alike.
    const std::optional<QByteArray> image = jet4::buildDatabase(db);
    QVERIFY(image);
    const QString path = m_dir.filePath(QStringLiteral("layout.mdb"));
    QString error;
    QVERIFY2(jet4::writeDatabase(path, db, &error), qPrintable(error));
    const std::optional<ReadDatabase> read = LibMdbReader::read(path, &error);
    QVERIFY2(read, qPrintable(error));
    for (const Table &t : db.tables) {
        const ReadTable &r = read->tables.value(t.name);
        QCOMPARE(r.usageMapType, mapType);
        const QByteArray definition = page(*image, r.definitionPage);
        // Confirms that the page number leads to a table definition before the field at offset 4
        // is read.
        QCOMPARE(definition.at(0), char(0x02));
        // Number of the page on which the definition continues, little-endian; 0 ends the chain.
        // Only whether there is a further page is checked, not how many.
        const quint32 next = qFromLittleEndian<quint32>(definition.constData() + 4);
        QCOMPARE(next != 0, chainedDefinition);
    }
}

void TestJet4Writer::sampleHeaders_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::newRow("V2000 with password") << "mdbreader_password_V2000_with-password.mdb"
                                         << "password";
    QTest::newRow("V2003 with password") << "mdbreader_password_V2003_with-password.mdb"
                                         << "password";
    QTest::newRow("V2000 without password") << "mdbreader_password_V2000_no-password.mdb"
                                            << "";
    QTest::newRow("other maker with password") << "jettoobjects_password-database.mdb"
                                               << "abcd1234";
    QTest::newRow("other maker without password") << "jettoobjects_database.mdb"
                                                  << "";
    QTest::newRow("empty database") << "mdbreader_V2000_empty.mdb"
                                    << "";
    QTest::newRow("file with a deleted row") << "jackcess_delTestV2000.mdb"
                                             << "";
}

// Real files with known passwords check the header decoding that the round trips rely on.
void TestJet4Writer::sampleHeaders()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    // Without TELVAR_SAMPLES_DIR the path starts at the root, the file does not open and the test
    // fails rather than skips.
    const QString samples = qEnvironmentVariable("TELVAR_SAMPLES_DIR") + u'/';
    QFile f(samples + file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    QString error;
    const std::optional<jet4::DatabaseHeader> header =
        jet4::decodeDatabaseHeader(f.read(jet4::PageSize), &error);
    QVERIFY2(header, qPrintable(error));
    QCOMPARE(header->password, password);
    QCOMPARE(header->encodingKey, 0u);
    QCOMPARE(header->codePage, quint16(1252));

    const std::optional<ReadDatabase> viaMdbReader =
        NodeMdbReader::read(f.fileName(), &error, NodeMdbReader::Scope::HeaderOnly);
    QVERIFY2(viaMdbReader, qPrintable(error));
    QCOMPARE(header->creationDate, viaMdbReader->creationDate);

    // Our own encoding of the decoded fields must give the sample's masked bytes back: code page,
    // encoding key and password (0x3C..0x69), sort order and creation date (0x6E..0x79). The four
    // bytes between them are a field the writer leaves at zero.
    const QByteArray encoded = jet4::encodeDatabaseHeader(*header);
    // Reading the page for the decoder moved the position; without the seek the second page would
    // be compared.
    f.seek(0);
    const QByteArray original = f.read(jet4::PageSize);
    QCOMPARE(encoded.mid(0x3C, 0x6A - 0x3C).toHex(), original.mid(0x3C, 0x6A - 0x3C).toHex());
    QCOMPARE(encoded.mid(0x6E, 0x7A - 0x6E).toHex(), original.mid(0x6E, 0x7A - 0x6E).toHex());
}

void TestJet4Writer::passwordRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QDateTime>("created");
    const QDateTime noon(QDate(2026, 3, 14), QTime(12, 0));
    QTest::newRow("installation style") << "QZPW7315" << noon;
    QTest::newRow("none") << "" << noon;
    QTest::newRow("one character") << "x" << QDateTime(QDate(2001, 1, 1), QTime(0, 0));
    // Twenty characters is the longest password tested as valid; 21 are refused in
    // rejectsInvalidDatabases_data(). The date is a leap day, one second before midnight.
    QTest::newRow("twenty characters")
        << "ABCDEFGHIJ0123456789" << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59));
    QTest::newRow("non-ASCII") << QStringLiteral("pässwörd€Ω")
                               << QDateTime(QDate(1999, 12, 31), QTime(6, 30));
    // 1 July 2150 is day 91494 from 30 December 1899, beyond the 65535 that 16 bits can count;
    // 18:00 adds 0.75.
    QTest::newRow("date with a large day number") << "late" << QDateTime(QDate(2150, 7, 1), QTime(18, 0));
}

void TestJet4Writer::passwordRoundTrip()
{
    QFETCH(QString, password);
    QFETCH(QDateTime, created);
    Database db = deviceTables(2, password);
    db.created = created;
    const QString path = m_dir.filePath(QStringLiteral("password.mdb"));
    QString error;
    QVERIFY2(jet4::writeDatabase(path, db, &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();

    const std::optional<jet4::DatabaseHeader> header = jet4::decodeDatabaseHeader(file, &error);
    QVERIFY2(header, qPrintable(error));
    QCOMPARE(header->password, password);
    QCOMPARE(header->creationDate, jet4::toOleDate(created));
    QCOMPARE(header->encodingKey, 0u);

    const std::optional<ReadDatabase> viaMdbReader = NodeMdbReader::read(path, &error);
    QVERIFY2(viaMdbReader, qPrintable(error));
    QCOMPARE(viaMdbReader->password, password);
    // The tolerance is 1 / 86400000 of a day, one millisecond; it allows for a reader that rounds
    // the date to that step.
    QVERIFY(qAbs(viaMdbReader->creationDate - jet4::toOleDate(created)) < 0.5 / 86400000.0 * 2);
    QCOMPARE(readDifference(db, *viaMdbReader, ReaderKind::MdbReader), QString());

    // The password never stands in the file in clear, in either byte order or one byte per char.
    if (password.size() > 1) {
        // Two bytes per character: eight characters give 16 bytes to search for. Passwords of
        // fewer than two characters are left out, since a single byte such as x can occur in the
        // file by chance.
        QByteArray ucs2(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
        QVERIFY(!file.contains(ucs2));
        QVERIFY(!file.contains(password.toUtf8()));
        QVERIFY(!file.contains(password.toLatin1()));
    }
}

void TestJet4Writer::headerRejectsOtherFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A qualifier before :: is looked up among namespaces and types only, so jet4:: still means
    // the namespace although this variable has the same name.
    QByteArray jet4 = jet4::encodeDatabaseHeader({});
    // This and the next three are copies of the good header with one byte changed, so a rejection
    // can only come from that byte. Writing to a copy detaches it from jet4, which stays intact
    // for the next.
    QByteArray jet3 = jet4;
    jet3[0x14] = 0;
    QByteArray ace = jet4;
    ace[0x14] = 2;
    QByteArray otherSignature = jet4;
    otherSignature[4] = 'X';
    QByteArray notAHeader = jet4;
    notAHeader[0] = 1;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("too short") << jet4.left(0x97);
    QTest::newRow("Jet 3") << jet3;
    QTest::newRow("newer format") << ace;
    QTest::newRow("other signature") << otherSignature;
    QTest::newRow("data page") << notAHeader;
    QTest::newRow("zeros") << QByteArray(jet4::PageSize, '\0');
}

void TestJet4Writer::headerRejectsOtherFiles()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!jet4::decodeDatabaseHeader(bytes, &error));
    QVERIFY(!error.isEmpty());
}

void TestJet4Writer::oleDate_data()
{
    // OLE dates count days from 30 December 1899, with the time of day as the fraction: 1 January
    // 2000 is day 36526 and noon adds 0.5.
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<double>("ole");
    QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
    QTest::newRow("1900-01-01") << QDateTime(QDate(1900, 1, 1), QTime(0, 0)) << 2.0;
    QTest::newRow("2000-01-01 noon") << QDateTime(QDate(2000, 1, 1), QTime(12, 0)) << 36526.5;
    // Before the epoch the time still counts away from zero: 29 December is day -1 and 06:00 a
    // quarter, giving -1.25, not the -0.75 that plain subtraction gives.
    QTest::newRow("quarter before epoch") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
}

void TestJet4Writer::oleDate()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(double, ole);
    QCOMPARE(jet4::toOleDate(dateTime), ole);
}

void TestJet4Writer::rejectsInvalidDatabases_data()
{
    QTest::addColumn<Database>("db");
    // A part of the message the writer must give, so that a row does not pass because its database
    // was refused for some other reason.
    QTest::addColumn<QString>("errorPart");
    const QList<Column> idOnly = {{QStringLiteral("Id"), ColumnType::Long}};
    auto one = [](const Table &t) {
        Database db;
        db.tables = {t};
        return db;
    };
    Database longPassword;
    longPassword.password = QString(21, u'p');
    QTest::newRow("password of 21 characters") << longPassword << "password";
    // 32768 and, below, -32769 lie one step outside the 16-bit range; integerAndLongLimits() holds
    // the values just inside, which must be accepted.
    QTest::newRow("Integer above range")
        << one(table(QStringLiteral("T"), {{QStringLiteral("I"), ColumnType::Integer}}, {{qint64(32768)}}))
        << "range";
    QTest::newRow("Integer below range")
        << one(table(QStringLiteral("T"), {{QStringLiteral("I"), ColumnType::Integer}}, {{qint64(-32769)}}))
        << "range";
    QTest::newRow("Long above range")
        << one(table(QStringLiteral("T"), idOnly, {{qint64(2147483648LL)}})) << "range";
    QTest::newRow("text in a number column")
        << one(table(QStringLiteral("T"), idOnly, {{QStringLiteral("1")}})) << "number";
    QTest::newRow("number in a text column")
        << one(table(QStringLiteral("T"), {{QStringLiteral("S"), ColumnType::Text, 5}}, {{qint64(1)}}))
        << "text";
    QTest::newRow("text longer than its column")
        << one(table(QStringLiteral("T"), {{QStringLiteral("S"), ColumnType::Text, 5}},
                     {{QStringLiteral("abcdef")}}))
        << "longer";
    QTest::newRow("row too short") << one(table(QStringLiteral("T"),
                                                {idOnly[0], {QStringLiteral("B"), ColumnType::Long}},
                                                {{qint64(1)}}))
                                   << "values";
    QTest::newRow("row too long") << one(table(QStringLiteral("T"), idOnly, {{qint64(1), qint64(2)}}))
                                  << "values";
    Database twice;
    // The names differ only in case, which must still count as the same name.
    twice.tables = {table(QStringLiteral("Dup"), idOnly), table(QStringLiteral("dUP"), idOnly)};
    QTest::newRow("table name twice") << twice << "twice";
    // The file's own catalog table bears this name, so a single user table is enough for a clash.
    QTest::newRow("catalog name") << one(table(QStringLiteral("MSysObjects"), idOnly)) << "twice";
    QTest::newRow("column name twice")
        << one(table(QStringLiteral("T"), {idOnly[0], {QStringLiteral("ID"), ColumnType::Integer}}))
        << "twice";
    QTest::newRow("empty table name") << one(table(QString(), idOnly)) << "Table name";
    QTest::newRow("table name of 65 characters") << one(table(QString(65, u't'), idOnly)) << "Table name";
    QTest::newRow("empty column name")
        << one(table(QStringLiteral("T"), {{QString(), ColumnType::Long}})) << "Column name";
    QTest::newRow("no columns") << one(table(QStringLiteral("T"), {})) << "columns";
    QList<Column> tooMany;
    for (int i = 0; i < 256; ++i)
        tooMany.append({QStringLiteral("C%1").arg(i), ColumnType::Integer});
    QTest::newRow("256 columns") << one(table(QStringLiteral("T"), tooMany)) << "columns";
    QTest::newRow("text size 0") << one(table(QStringLiteral("T"),
                                              {{QStringLiteral("S"), ColumnType::Text, 0}}))
                                 << "1 to 255";
    QTest::newRow("text size 256") << one(table(QStringLiteral("T"),
                                                {{QStringLiteral("S"), ColumnType::Text, 256}}))
                                   << "1 to 255";
    QList<Column> wide;
    QList<Value> wideRow;
    // Each text is valid by itself at 255 characters, but Ω takes two bytes: 9 × 255 × 2 = 4590
    // bytes of text, over the 4060 a row may have.
    for (int i = 0; i < 9; ++i) {
        wide.append({QStringLiteral("S%1").arg(i), ColumnType::Text, 255});
        wideRow.append(QString(255, QChar(0x3A9)));
    }
    QTest::newRow("row over 4060 bytes") << one(table(QStringLiteral("T"), wide, {wideRow})) << "bytes";
    Database tooManyTables;
    for (int i = 0; i < 60; ++i)
        tooManyTables.tables.append(table(QStringLiteral("T%1").arg(i), idOnly));
    QTest::newRow("too many tables") << tooManyTables << "tables";
}

void TestJet4Writer::rejectsInvalidDatabases()
{
    QFETCH(Database, db);
    QFETCH(QString, errorPart);
    QString error;
    QVERIFY(!jet4::buildDatabase(db, &error));
    QVERIFY2(error.contains(errorPart), qPrintable(error));
    const QString path = m_dir.filePath(QStringLiteral("rejected.mdb"));
    QVERIFY(!jet4::writeDatabase(path, db, &error));
    QVERIFY(!QFile::exists(path));
}

void TestJet4Writer::failedWriteKeepsOldFile()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.mdb"));
    QString error;
    const Database good = deviceTables(2, {});
    QVERIFY2(jet4::writeDatabase(path, good, &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    // Closed before the next write and opened again after it: a handle kept open could go on
    // showing the old content of a file that was replaced under its name.
    f.close();

    Database bad = good;
    bad.tables[1].rows[0][1] = qint64(40000); // MachNo is an Integer column
    QVERIFY(!jet4::writeDatabase(path, bad, &error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();

    // Here the data is valid and the folder is what is missing, so the failure comes from writing,
    // not from the checks on the database.
    QVERIFY(!jet4::writeDatabase(m_dir.filePath(QStringLiteral("missing/folder/x.mdb")), good, &error));
    QVERIFY(error.contains(QStringLiteral("Cannot write")));
    // Matches names with more after .mdb, such as temporary files beside their targets; none may
    // be left after the refused and the failed write.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*.mdb.*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestJet4Writer)
#include "tst_jet4writer.moc"
