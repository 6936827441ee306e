// The agent's side of the device reader's pipe: arbitrary bytes as the reader's output, fed whole
// and in arbitrary slices. The parser must give the same items however the bytes arrive, never
// read outside what it was given, and the table builder must take whatever the parser passes on.
// A stream that ends cleanly must be exactly what the reader's own frame writer would write for
// the items the parser found.

#include "framewriter.h"
#include "inventory/devicetable.h"
#include "inventory/devicetablebuilder.h"
#include "inventory/readerstreamparser.h"

#include <QDateTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using inventory::ReaderStreamParser;

namespace {

bool sameItem(const ReaderStreamParser::Item &a, const ReaderStreamParser::Item &b)
{
    if (a.kind != b.kind || a.errorNumber != b.errorNumber || a.text != b.text || a.rowCount != b.rowCount)
        return false;
    if (a.columns.size() != b.columns.size() || a.row.size() != b.row.size())
        return false;
    for (qsizetype i = 0; i < a.columns.size(); ++i) {
        if (a.columns[i].name != b.columns[i].name || a.columns[i].type != b.columns[i].type)
            return false;
    }
    for (qsizetype i = 0; i < a.row.size(); ++i) {
        if (a.row[i].isNull != b.row[i].isNull || a.row[i].text != b.row[i].text)
            return false;
    }
    return true;
}

// Every item up to and including the one that ends the stream; the bytes arrive in slices whose
// sizes come from the slicing bytes (one slice when there are none).
std::vector<ReaderStreamParser::Item> parseAll(const QByteArray &stream, const QByteArray &slicing,
                                               ReaderStreamParser *parser)
{
    std::vector<ReaderStreamParser::Item> items;
    qsizetype pos = 0;
    qsizetype slice = 0;
    auto drain = [&] {
        for (;;) {
            ReaderStreamParser::Item item = parser->next();
            if (item.kind == ReaderStreamParser::Item::NeedMore)
                return;
            const bool last = parser->atEnd();
            items.push_back(std::move(item));
            if (last)
                return;
        }
    };
    while (pos < stream.size() && !parser->atEnd()) {
        qsizetype size = stream.size() - pos;
        if (!slicing.isEmpty())
            size = std::min<qsizetype>(size, 1 + quint8(slicing[slice++ % slicing.size()]));
        parser->append(stream.mid(pos, size));
        pos += size;
        drain();
    }
    drain();
    // The parser keeps what follows the end; hasTrailingBytes() must see it.
    if (parser->atEnd() && pos < stream.size())
        parser->append(stream.mid(pos));
    return items;
}

QByteArray encode(const std::vector<ReaderStreamParser::Item> &items)
{
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *out = ::open_memstream(&buffer, &size);
    if (!out)
        std::abort();
    {
        inventory::reader::FrameWriter writer(out);
        for (const ReaderStreamParser::Item &item : items) {
            switch (item.kind) {
            case ReaderStreamParser::Item::Header: {
                std::vector<inventory::reader::FrameWriter::Column> columns;
                for (const inventory::QueryColumn &c : item.columns)
                    columns.push_back({c.name.toUtf8().toStdString(), c.type});
                writer.header(columns);
                break;
            }
            case ReaderStreamParser::Item::Row: {
                std::vector<inventory::reader::FrameWriter::Field> fields;
                for (const inventory::QueryField &f : item.row)
                    fields.push_back({f.isNull, f.text.toStdString()});
                writer.row(fields);
                break;
            }
            case ReaderStreamParser::Item::Error:
                writer.error(item.errorNumber, item.text.toUtf8().toStdString());
                break;
            case ReaderStreamParser::Item::End:
                writer.end();
                break;
            default:
                break;
            }
        }
        writer.flush();
    }
    std::fclose(out);
    QByteArray bytes(buffer, qsizetype(size));
    std::free(buffer);
    return bytes;
}

bool textsRoundTrip(const std::vector<ReaderStreamParser::Item> &items)
{
    // Names and descriptions come back as QString: only valid UTF-8 survives a round trip.
    for (const ReaderStreamParser::Item &item : items) {
        for (const inventory::QueryColumn &c : item.columns) {
            if (c.name.contains(QChar::ReplacementCharacter))
                return false;
        }
        if (item.text.contains(QChar::ReplacementCharacter))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte says how many of the following bytes choose the slice sizes.
    if (size < 1)
        return 0;
    const size_t slicingSize = std::min<size_t>(data[0] % 16, size - 1);
    const QByteArray slicing(reinterpret_cast<const char *>(data + 1), qsizetype(slicingSize));
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + slicingSize),
                            qsizetype(size - 1 - slicingSize));

    ReaderStreamParser whole;
    const std::vector<ReaderStreamParser::Item> expected = parseAll(stream, {}, &whole);
    ReaderStreamParser sliced;
    const std::vector<ReaderStreamParser::Item> items = parseAll(stream, slicing, &sliced);
    if (items.size() != expected.size())
        std::abort();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!sameItem(items[i], expected[i]))
            std::abort();
    }
    if (whole.atEnd() != sliced.atEnd() || whole.hasTrailingBytes() != sliced.hasTrailingBytes() ||
        whole.rowsSeen() != sliced.rowsSeen())
        std::abort();

    // Only the first item may be a header, nothing follows the item that ends the stream, and
    // rowsSeen() counts the rows handed out.
    quint32 rows = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto kind = items[i].kind;
        if (kind == ReaderStreamParser::Item::Header && i != 0)
            std::abort();
        if (kind == ReaderStreamParser::Item::Row) {
            ++rows;
            if (items[i].row.size() != items[0].columns.size())
                std::abort();
        }
        const bool ends = kind == ReaderStreamParser::Item::Error || kind == ReaderStreamParser::Item::End ||
                          kind == ReaderStreamParser::Item::Malformed;
        if (ends != (i + 1 == items.size() && sliced.atEnd()))
            std::abort();
    }
    if (rows != sliced.rowsSeen())
        std::abort();

    const bool clean =
        !items.empty() && items.back().kind == ReaderStreamParser::Item::End && !sliced.hasTrailingBytes();
    if (clean) {
        if (items.back().rowCount != rows)
            std::abort();
        if (textsRoundTrip(items) && encode(items) != stream)
            std::abort();
    }

    // The agent's consumer of these items: the builder must stop at a failing row and keep the
    // entries filled before it.
    inventory::DeviceTable previous;
    const auto clock = [] { return QDateTime(QDate(2024, 1, 1), QTime(0, 0)); };
    std::unique_ptr<inventory::DeviceTableBuilder> builder;
    for (const ReaderStreamParser::Item &item : items) {
        if (item.kind == ReaderStreamParser::Item::Header) {
            builder = std::make_unique<inventory::DeviceTableBuilder>(previous, clock);
            if (!builder->setColumns(item.columns).ok)
                break;
        } else if (item.kind == ReaderStreamParser::Item::Row && builder) {
            const int before = int(builder->table().Devices.size());
            const bool ok = builder->addRow(item.row).ok;
            const int after = int(builder->table().Devices.size());
            if (after < before || after > before + 1 || (!ok && after != before))
                std::abort();
            if (!ok)
                break;
        }
    }
    return 0;
}
