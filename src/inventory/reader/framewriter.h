#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace inventory::reader {

// Writes the framed reader output (see inventory/readerprotocol.h) to a stdio stream.
class FrameWriter
{
public:
    struct Column
    {
        std::string name;
        std::uint8_t type = 0;
    };
    // One field of a row; null = the column's value is Null.
    struct Field
    {
        bool null = true;
        std::string text;
    };

    explicit FrameWriter(std::FILE *out);

    void header(const std::vector<Column> &columns);
    void row(const std::vector<Field> &fields);
    void error(std::int32_t number, const std::string &description);
    void end();

    std::uint32_t rowsWritten() const { return m_rows; }
    // False once any write failed (the agent went away or the pipe broke).
    bool flush();

private:
    void put(const void *data, std::size_t size);
    void putU16(std::uint16_t value);
    void putU32(std::uint32_t value);

    std::FILE *m_out;
    std::uint32_t m_rows = 0;
    bool m_ok = true;
};

} // namespace inventory::reader
