#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace inventory {

// A column of the device query's result: its name and the type code the database file gives it
// (readerprotocol::ColumnType).
struct QueryColumn
{
    QString name;
    quint8 type = 0;
};

// One value of a result row: Null, or the value as UTF-8 text.
struct QueryField
{
    bool isNull = true;
    QByteArray text;

    static QueryField null() { return {}; }
    static QueryField value(const QByteArray &text) { return {false, text}; }
};

using QueryRow = QList<QueryField>;

} // namespace inventory
