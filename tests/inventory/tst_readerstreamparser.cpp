/*
 * Tests ReaderStreamParser against the bytes FrameWriter produces. written() captures frames in
 * memory, and parse() feeds bytes to a parser in pieces and sorts the items that come out into a
 * Parsed for comparison. The test owns the parser, so state such as atEnd() can still be checked
 * after the last piece. The damage cases mostly overwrite single bytes of a good stream at
 * computed offsets, so they depend on the writer's exact layout.
 */
#include "framewriter.h"

#include "inventory/readerprotocol.h"
#include "inventory/readerstreamparser.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace inventory;
using inventory::reader::FrameWriter;
using Item = ReaderStreamParser::Item;
namespace proto = inventory::readerprotocol;

namespace {

// The bytes the reader's frame writer produces for the frames written by fill.
QByteArray written(const std::function<void(FrameWriter &)> &fill)
{
    // open_memstream brings data and size up to date only on a flush or close, so both are read
    // after fclose. The buffer then belongs to the caller, and QByteArray copies it before it is
    // freed.
    char *data = nullptr;
    size_t size = 0;
    std::FILE *stream = open_memstream(&data, &size);
    {
        FrameWriter writer(stream);
        fill(writer);
        writer.flush();
    }
    std::fclose(stream);
    QByteArray bytes(data, qsizetype(size));
    std::free(data);
    return bytes;
}

const std::vector<FrameWriter::Column> deviceColumns = {{"Address", proto::TypeText},
                                                        {"ID", proto::TypeLong},
                                                        {"Name", proto::TypeText},
                                                        {"UDP_Port", proto::TypeLong},
                                                        {"MachNo", proto::TypeInteger}};

FrameWriter::Field value(const std::string &text)
{
    return {false, text};
}
// Differs from value(""), which is empty text but not null; roundTrip checks that the two stay
// apart.
const FrameWriter::Field null{true, {}};

// What one parse() run took from the parser. The last ending item sets errorNumber, text and
// rowCount, so compare endings too to know which kind they came from.
struct Parsed
{
    QList<QueryColumn> columns;
    QList<QueryRow> rows;
    QList<Item::Kind> endings; // Error, End or Malformed items, in order
    int errorNumber = 0;
    QString text;
    quint32 rowCount = 0;
};

// Feeds bytes in pieces of chunk bytes and takes every item the parser completes.
Parsed parse(const QByteArray &bytes, qsizetype chunk, ReaderStreamParser *parser)
{
    Parsed parsed;
    // chunk must be above zero or pos never moves. Empty input appends nothing and returns an
    // empty Parsed.
    for (qsizetype pos = 0; pos < bytes.size(); pos += chunk) {
        parser->append(bytes.mid(pos, chunk));
        // Drained after every append, since one piece can complete several items. The loop relies
        // on the parser answering NeedMore after an ending too; otherwise it would not stop.
        for (Item item = parser->next(); item.kind != Item::NeedMore; item = parser->next()) {
            switch (item.kind) {
            case Item::Header:
                parsed.columns = item.columns;
                break;
            case Item::Row:
                parsed.rows.append(item.row);
                break;
            default:
                parsed.endings.append(item.kind);
                parsed.errorNumber = item.errorNumber;
                parsed.text = item.text;
                parsed.rowCount = item.rowCount;
                break;
            }
        }
    }
    return parsed;
}

} // namespace

// Qt Test calls a slot ending in _data before its namesake, which then runs once for each row
// added there. Every run builds its own parser, because a parser carries the state of one stream.
class TestReaderStreamParser : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void everyTruncationWaitsForMore();
    void damaged_data();
    void damaged();
    void errorFrames_data();
    void errorFrames();
    void trailingBytesAfterEnd();
    void longStreamCompacts();
};

void TestReaderStreamParser::roundTrip_data()
{
    QTest::addColumn<int>("chunk");
    // A chunk of 1 splits every multi-byte number and text, while 1 << 20 exceeds the stream and
    // delivers it in one append.
    for (int chunk : {1, 2, 3, 7, 64, 1 << 20})
        QTest::addRow("chunks of %d", chunk) << chunk;
}

void TestReaderStreamParser::roundTrip()
{
    QFETCH(int, chunk);
    // Without the length the constructor would stop at the embedded zero and keep only "a".
    const std::string binary("a\0b\xff", 4);
    const QByteArray bytes = written([&](FrameWriter &w) {
        w.header(deviceColumns);
        w.row({value("127.0.0.1"), value("1"), value("Gate"), value("5005"), value("3")});
        w.row({null, value("2"), value(""), null, value("-4")});
        w.row({value(binary), value("3"), value("Pf\xc3\xb6rtner"), value("0"), null});
        w.end();
    });
    ReaderStreamParser parser;
    const Parsed parsed = parse(bytes, chunk, &parser);

    QCOMPARE(parsed.columns.size(), 5);
    QCOMPARE(parsed.columns[0].name, QStringLiteral("Address"));
    QCOMPARE(parsed.columns[0].type, quint8(proto::TypeText));
    QCOMPARE(parsed.columns[4].name, QStringLiteral("MachNo"));
    QCOMPARE(parsed.columns[4].type, quint8(proto::TypeInteger));
    QCOMPARE(parsed.rows.size(), 3);
    QCOMPARE(parsed.rows[0][0].text, QByteArray("127.0.0.1"));
    QVERIFY(!parsed.rows[0][0].isNull);
    QVERIFY(parsed.rows[1][0].isNull);
    QVERIFY(!parsed.rows[1][2].isNull);
    QCOMPARE(parsed.rows[1][2].text, QByteArray());
    QVERIFY(parsed.rows[1][3].isNull);
    QCOMPARE(parsed.rows[2][0].text, QByteArray(binary.data(), 4));
    QCOMPARE(parsed.rows[2][2].text, QByteArray("Pf\xc3\xb6rtner"));
    QVERIFY(parsed.rows[2][4].isNull);
    QCOMPARE(parsed.endings, QList<Item::Kind>{Item::End});
    QCOMPARE(parsed.rowCount, 3u);
    QVERIFY(parser.atEnd());
    QVERIFY(!parser.hasTrailingBytes());
}

void TestReaderStreamParser::everyTruncationWaitsForMore()
{
    const QByteArray bytes = written([](FrameWriter &w) {
        w.header(deviceColumns);
        w.row({value("127.0.0.1"), value("1"), value("Gate"), value("5005"), value("3")});
        w.row({null, null, null, null, null});
        w.end();
    });
    // Output cut anywhere is never complete: the load must see that the end never came.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        ReaderStreamParser parser;
        // Cut 0 feeds nothing at all; the full length is left out because it would yield End.
        const Parsed parsed = parse(bytes.left(cut), 5, &parser);
        QVERIFY2(parsed.endings.isEmpty(), qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY(!parser.atEnd());
    }
}

void TestReaderStreamParser::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray good = written([](FrameWriter &w) {
        w.header({{"Address", proto::TypeText}});
        w.row({value("127.0.0.1")});
        w.end();
    });
    // good = magic(8) count(2) type(1) len(2) "Address"(7) | 'R' len(4) "127.0.0.1"(9) | 'E' count(4)
    const qsizetype rowAt = 8 + 2 + 1 + 2 + 7;
    const qsizetype endAt = rowAt + 1 + 4 + 9;
    // rowAt is 20 and endAt is 20 + 14 = 34, so the stream has 39 bytes. A changed layout stops
    // the function here, before the offsets below could hit the wrong bytes.
    QCOMPARE(good.size(), endAt + 5);

    QByteArray badMagic = good;
    badMagic[2] = 'X';
    QTest::newRow("wrong header") << badMagic << QStringLiteral("header");
    QTest::newRow("text instead of frames") << QByteArray("Segmentation fault\n") << QStringLiteral("header");

    QByteArray noColumns = good.left(8) + QByteArray(2, '\0');
    QTest::newRow("no columns") << noColumns << QStringLiteral("0 columns");

    QByteArray wrongCount = good;
    // The count is stored low byte first, so this one byte turns 1 into 2 while the stream still
    // holds one row.
    wrongCount[endAt + 1] = 2;
    QTest::newRow("end announces more rows") << wrongCount << QStringLiteral("announces 2");
    QByteArray fewerCount = good;
    fewerCount[endAt + 1] = 0;
    QTest::newRow("end announces fewer rows") << fewerCount << QStringLiteral("announces 0");

    QByteArray unknownTag = good;
    unknownTag[rowAt] = 'Q';
    QTest::newRow("unknown record") << unknownTag << QStringLiteral("unknown record");

    QByteArray hugeField = good;
    // The last of the four length bytes is the highest, so 9 becomes 0x7F000009, about two
    // billion. The parser has to refuse the length itself, as waiting for that many bytes would
    // look like a cut stream.
    hugeField[rowAt + 4] = char(0x7F);
    QTest::newRow("field too long") << hugeField << QStringLiteral("bytes long");
}

void TestReaderStreamParser::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    ReaderStreamParser parser;
    const Parsed parsed = parse(bytes, bytes.size(), &parser);
    QCOMPARE(parsed.endings, QList<Item::Kind>{Item::Malformed});
    QVERIFY2(parsed.text.contains(reason), qPrintable(parsed.text));
    QVERIFY(parser.atEnd());
    // Nothing is taken from a stream once it is known to be damaged.
    parser.append(QByteArray(64, 'R'));
    QCOMPARE(parser.next().kind, Item::NeedMore);
}

void TestReaderStreamParser::errorFrames_data()
{
    QTest::addColumn<int>("rowsBefore");
    QTest::addColumn<bool>("withHeader");
    // An error can be the first frame, so the parser has to accept it where the header would
    // stand.
    QTest::newRow("before the header") << 0 << false;
    QTest::newRow("after the header") << 0 << true;
    QTest::newRow("after rows") << 2 << true;
}

void TestReaderStreamParser::errorFrames()
{
    QFETCH(int, rowsBefore);
    QFETCH(bool, withHeader);
    const QByteArray bytes = written([&](FrameWriter &w) {
        if (withHeader)
            w.header({{"Address", proto::TypeText}});
        for (int i = 0; i < rowsBefore; ++i)
            w.row({value("127.0.0.1")});
        w.error(proto::ErrTableNotFound, "cannot find the input table 'TimeRecorders'");
    });
    ReaderStreamParser parser;
    const Parsed parsed = parse(bytes, 3, &parser);
    QCOMPARE(parsed.columns.isEmpty(), !withHeader);
    QCOMPARE(parsed.rows.size(), rowsBefore);
    QCOMPARE(parsed.endings, QList<Item::Kind>{Item::Error});
    QCOMPARE(parsed.errorNumber, proto::ErrTableNotFound);
    QCOMPARE(parsed.text, QStringLiteral("cannot find the input table 'TimeRecorders'"));
}

void TestReaderStreamParser::trailingBytesAfterEnd()
{
    QByteArray bytes = written([](FrameWriter &w) {
        w.header({{"Address", proto::TypeText}});
        w.end();
    });
    ReaderStreamParser parser;
    Parsed parsed = parse(bytes, bytes.size(), &parser);
    QCOMPARE(parsed.endings, QList<Item::Kind>{Item::End});
    QVERIFY(!parser.hasTrailingBytes());
    parser.append("R");
    // The extra byte must not begin a new row although R is the row tag; it shows only in
    // hasTrailingBytes().
    QCOMPARE(parser.next().kind, Item::NeedMore);
    QVERIFY(parser.hasTrailingBytes());
}

void TestReaderStreamParser::longStreamCompacts()
{
    const int rows = 20000;
    const QByteArray bytes = written([&](FrameWriter &w) {
        w.header({{"Name", proto::TypeText}, {"Rows", proto::TypeLong}});
        for (int i = 0; i < rows; ++i)
            w.row({value("row " + std::to_string(i)), value(std::to_string(i))});
        w.end();
    });
    ReaderStreamParser parser;
    // From row 10000 on a record takes 1 + 4 + 9 + 4 + 5 = 23 bytes, and 178 of them make 4094. A
    // piece of 4093 is one byte short of that, so the cut falls at a shifting place in the record.
    const Parsed parsed = parse(bytes, 4093, &parser);
    QCOMPARE(parsed.rows.size(), rows);
    for (int i : {0, 1, 9999, rows - 1})
        QCOMPARE(parsed.rows[i][1].text, QByteArray::number(i));
    QCOMPARE(parsed.endings, QList<Item::Kind>{Item::End});
    QCOMPARE(parser.rowsSeen(), quint32(rows));
}

// No application object is created, as the tests need no event loop. The moc output is included
// because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestReaderStreamParser)
#include "tst_readerstreamparser.moc"
