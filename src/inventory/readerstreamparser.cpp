/*
 * Turns a byte stream that arrives in arbitrary pieces into header, row, error and end items.
 * append() collects bytes and next() tries to read one item at m_pos; it moves m_pos only when the
 * item is complete, so a NeedMore result leaves everything in place for another try after more
 * bytes. The state goes from Header to Body to Done, and an error or malformed input leads
 * straight to Done.
 */
#include "readerstreamparser.h"

#include "readerprotocol.h"

#include <cstring>

namespace inventory {

namespace proto = readerprotocol;

void ReaderStreamParser::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

// Little-endian: the bytes 34 12 (hex) give 0x1234. There is no bounds check here, so the caller
// first makes sure that the bytes are there.
quint16 ReaderStreamParser::u16At(qsizetype offset) const
{
    const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.constData() + offset);
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

quint32 ReaderStreamParser::u32At(qsizetype offset) const
{
    const auto *p = reinterpret_cast<const unsigned char *>(m_buffer.constData() + offset);
    // Each byte is widened before its shift; p[3] << 24 on a promoted int would overflow from 0x80
    // on.
    return static_cast<quint32>(p[0]) | (static_cast<quint32>(p[1]) << 8) |
           (static_cast<quint32>(p[2]) << 16) | (static_cast<quint32>(p[3]) << 24);
}

void ReaderStreamParser::compact()
{
    // Consumed bytes are dropped now and then so that a long stream does not pile up.
    if (m_pos > 65536 && m_pos * 2 > m_buffer.size()) {
        // More than half the buffer is spent here, so fewer bytes are moved than dropped: at m_pos
        // 70000 of 100000, 30000 move. Offsets taken earlier are stale afterwards.
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
}

ReaderStreamParser::Item ReaderStreamParser::malformed(const QString &why)
{
    m_state = State::Done;
    Item item;
    item.kind = Item::Malformed;
    item.text = why;
    return item;
}

ReaderStreamParser::Item ReaderStreamParser::next()
{
    Item item;
    switch (m_state) {
    case State::Done:
        // The default item is NeedMore, so callers tell the end from a wait with atEnd().
        return item;
    case State::Header: {
        // An error before the header is how the reader says the query could not run.
        if (available(1) && m_buffer.at(m_pos) == proto::ErrorTag)
            break;
        if (!available(sizeof proto::Magic + 2))
            return item;
        if (std::memcmp(m_buffer.constData() + m_pos, proto::Magic, sizeof proto::Magic) != 0)
            return malformed(QStringLiteral("it does not start with the expected header"));
        qsizetype p = m_pos + qsizetype(sizeof proto::Magic);
        const int count = u16At(p);
        p += 2;
        if (count == 0 || count > proto::MaxColumns)
            return malformed(QStringLiteral("it names %1 columns").arg(count));
        QList<QueryColumn> columns;
        for (int i = 0; i < count; ++i) {
            // A column takes a type byte, a two-byte name length and the name. When it is cut off,
            // m_pos still stands at the magic, and the next call parses the header again from
            // there.
            if (m_buffer.size() - p < 3)
                return item;
            QueryColumn column;
            column.type = static_cast<quint8>(m_buffer.at(p));
            const quint16 length = u16At(p + 1);
            p += 3;
            if (m_buffer.size() - p < length)
                return item;
            column.name = QString::fromUtf8(m_buffer.constData() + p, length);
            p += length;
            columns.append(column);
        }
        m_pos = p;
        m_columnCount = count;
        m_state = State::Body;
        item.kind = Item::Header;
        item.columns = columns;
        return item;
    }
    case State::Body:
        break;
    }

    if (!available(1))
        return item;
    const char tag = m_buffer.at(m_pos);
    if (tag == proto::RowTag && m_state == State::Body) {
        qsizetype p = m_pos + 1;
        QueryRow row;
        row.reserve(m_columnCount);
        for (int i = 0; i < m_columnCount; ++i) {
            if (m_buffer.size() - p < 4)
                return item;
            const quint32 length = u32At(p);
            p += 4;
            // Tested before the size limit, since this length is a marker with no bytes after it.
            if (length == proto::NullLength) {
                row.append(QueryField::null());
                continue;
            }
            // Refused before waiting for the bytes, so an oversized length does not make the
            // buffer grow to meet it.
            if (length > proto::MaxFieldLength)
                return malformed(QStringLiteral("a value is %1 bytes long").arg(length));
            if (m_buffer.size() - p < qsizetype(length))
                return item;
            row.append(QueryField::value(m_buffer.mid(p, length)));
            p += length;
        }
        m_pos = p;
        ++m_rows;
        compact();
        item.kind = Item::Row;
        item.row = std::move(row);
        return item;
    }
    if (tag == proto::ErrorTag) {
        // Tag, four-byte number and two-byte text length make 7 bytes; with a text of 12 the
        // record is complete at 19.
        if (!available(1 + 4 + 2))
            return item;
        const quint16 length = u16At(m_pos + 5);
        if (!available(1 + 4 + 2 + length))
            return item;
        item.kind = Item::Error;
        item.errorNumber = static_cast<qint32>(u32At(m_pos + 1));
        item.text = QString::fromUtf8(m_buffer.constData() + m_pos + 7, length);
        m_pos += 7 + length;
        m_state = State::Done;
        return item;
    }
    if (tag == proto::EndTag && m_state == State::Body) {
        if (!available(5))
            return item;
        item.kind = Item::End;
        item.rowCount = u32At(m_pos + 1);
        m_pos += 5;
        m_state = State::Done;
        // Both counts must agree, so missing rows show up as Malformed instead of a normal end.
        if (item.rowCount != m_rows)
            return malformed(
                QStringLiteral("it ends after %1 rows but announces %2").arg(m_rows).arg(item.rowCount));
        return item;
    }
    return malformed(QStringLiteral("it holds an unknown record"));
}

} // namespace inventory
