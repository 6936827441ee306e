/*
 * Serialises a query result into the framed byte stream the agent parses: a header, then rows,
 * then an end frame or an error frame. The caller keeps that order, since nothing here checks it.
 * All bytes go through put(), which notes a failed write in m_ok instead of reporting it, so
 * callers learn of it from flush(). row() keeps the count that end() sends.
 */
#include "framewriter.h"

#include "inventory/readerprotocol.h"

#include <algorithm>

namespace inventory::reader {

namespace proto = inventory::readerprotocol;

FrameWriter::FrameWriter(std::FILE *out) : m_out(out) {}

void FrameWriter::put(const void *data, std::size_t size)
{
    if (size != 0 && std::fwrite(data, 1, size, m_out) != size)
        m_ok = false;
}

void FrameWriter::putU16(std::uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                    static_cast<unsigned char>(value >> 8)};
    put(bytes, sizeof bytes);
}

void FrameWriter::putU32(std::uint32_t value)
{
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
        static_cast<unsigned char>((value >> 16) & 0xFF), static_cast<unsigned char>(value >> 24)};
    put(bytes, sizeof bytes);
}

void FrameWriter::header(const std::vector<Column> &columns)
{
    put(proto::Magic, sizeof proto::Magic);
    putU16(static_cast<std::uint16_t>(columns.size()));
    for (const Column &column : columns) {
        put(&column.type, 1);
        // The clamp keeps the first 65535 bytes of a longer name; a bare cast would turn a size of
        // 65536 into 0.
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(column.name.size(), 0xFFFF));
        putU16(length);
        put(column.name.data(), length);
    }
}

void FrameWriter::row(const std::vector<Field> &fields)
{
    put(&proto::RowTag, 1);
    for (const Field &field : fields) {
        if (field.null) {
            // Null is a length with no bytes after it, while an empty text sends length 0, so the
            // two stay distinct.
            putU32(proto::NullLength);
            continue;
        }
        const auto length =
            static_cast<std::uint32_t>(std::min<std::size_t>(field.text.size(), proto::MaxFieldLength));
        putU32(length);
        put(field.text.data(), length);
    }
    ++m_rows;
}

void FrameWriter::error(std::int32_t number, const std::string &description)
{
    put(&proto::ErrorTag, 1);
    // The cast keeps the bit pattern of a negative number: -1 goes out as FF FF FF FF.
    putU32(static_cast<std::uint32_t>(number));
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(description.size(), 0xFFFF));
    putU16(length);
    put(description.data(), length);
}

void FrameWriter::end()
{
    put(&proto::EndTag, 1);
    putU32(m_rows);
}

bool FrameWriter::flush()
{
    // Buffered bytes may first reach the stream here, so an earlier put() can succeed and the
    // write still fail now.
    if (std::fflush(m_out) != 0)
        m_ok = false;
    return m_ok;
}

} // namespace inventory::reader
