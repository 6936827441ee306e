#pragma once

#include "queryrow.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace inventory {

// Incremental parser of the device reader's output (inventory/readerprotocol.h). Feed it the bytes
// as they arrive and take the items it completes; anything that breaks the format is Malformed.
class ReaderStreamParser
{
public:
    struct Item
    {
        enum Kind { NeedMore, Header, Row, Error, End, Malformed };
        Kind kind = NeedMore;
        QList<QueryColumn> columns; // Header
        QueryRow row;               // Row
        int errorNumber = 0;        // Error
        QString text;               // Error: description; Malformed: what is wrong
        quint32 rowCount = 0;       // End
    };

    void append(const QByteArray &bytes);
    Item next();

    // True once an Error, End or Malformed item has been taken: nothing may follow.
    bool atEnd() const { return m_state == State::Done; }
    // Bytes received after the stream ended.
    bool hasTrailingBytes() const { return m_state == State::Done && m_pos < m_buffer.size(); }
    quint32 rowsSeen() const { return m_rows; }

private:
    enum class State { Header, Body, Done };

    bool available(qsizetype count) const { return m_buffer.size() - m_pos >= count; }
    quint16 u16At(qsizetype offset) const;
    quint32 u32At(qsizetype offset) const;
    void compact();
    Item malformed(const QString &why);

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    State m_state = State::Header;
    int m_columnCount = 0;
    quint32 m_rows = 0;
};

} // namespace inventory
