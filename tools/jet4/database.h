#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <variant>

namespace jet4 {

// Column types the writer can store. Integer is Access' 16-bit signed integer, Long its 32-bit one.
enum class ColumnType {
    Integer,
    Long,
    Text,
};

struct Column
{
    QString name;
    ColumnType type = ColumnType::Long;
    // Text only: the declared size in characters (1..255).
    int maxChars = 255;
};

// One cell: Null (std::monostate), a number for Integer/Long columns, or a text for Text columns.
// An empty QString is an empty text, distinct from Null.
using Value = std::variant<std::monostate, qint64, QString>;

struct Table
{
    QString name;
    QList<Column> columns;
    QList<QList<Value>> rows;
};

struct Database
{
    QList<Table> tables;
    // Database password, at most 20 UTF-16 code units; empty means none.
    QString password;
    // Creation date kept in the header (it also masks the password). Invalid = the time of writing.
    QDateTime created;
};

} // namespace jet4
