/*
 * Compares a written database with what a reader found and words the first mismatch for a test's
 * failure message. The checks run from coarse to fine: table names, then per table the columns,
 * the stated row count, the number of rows read and the cells. The order matters, since the size
 * checks guard the indexing that follows them.
 */
#include "readcomparison.h"

#include <QStringList>

#include <algorithm>

using jet4::Database;
using jet4::Table;
using jet4::Value;

namespace {

// Text is quoted so that a message tells Null from "" and the number 5 from the text "5".
QString show(const Value &v)
{
    if (std::holds_alternative<std::monostate>(v))
        return QStringLiteral("Null");
    if (const qint64 *n = std::get_if<qint64>(&v))
        return QString::number(*n);
    return QLatin1Char('"') + std::get<QString>(v) + QLatin1Char('"');
}

QString showRow(const QList<Value> &row)
{
    QStringList cells;
    for (const Value &v : row)
        cells.append(show(v));
    return QLatin1Char('[') + cells.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// libmdb converts through iconv without surrogate support: each character outside the BMP comes
// back as two question marks. Every other character must survive.
Value asLibMdbSeesIt(const Value &v)
{
    const QString *text = std::get_if<QString>(&v);
    if (!text)
        return v;
    QString out;
    for (QChar c : *text)
        out.append(c.isSurrogate() ? QLatin1Char('?') : c);
    return out;
}

} // namespace

QString readDifference(const Database &written, const ReadDatabase &read, ReaderKind reader)
{
    QStringList expectedNames;
    for (const Table &t : written.tables)
        expectedNames.append(t.name);
    if (read.tableNames != expectedNames)
        return QStringLiteral("tables %1, expected %2")
            .arg(read.tableNames.join(u','), expectedNames.join(u','));
    for (const Table &t : written.tables) {
        // The names matched above, but the hash is a separate member; a table missing from it
        // gives an empty ReadTable, which shows up as a wrong column count.
        const ReadTable &r = read.tables.value(t.name);
        if (r.columns.size() != t.columns.size())
            return QStringLiteral("%1: %2 columns, expected %3")
                .arg(t.name)
                .arg(r.columns.size())
                .arg(t.columns.size());
        for (qsizetype c = 0; c < t.columns.size(); ++c) {
            if (r.columns[c].name != t.columns[c].name || r.columns[c].type != t.columns[c].type)
                return QStringLiteral("%1: column %2 is %3 of type %4")
                    .arg(t.name)
                    .arg(c)
                    .arg(r.columns[c].name)
                    .arg(int(r.columns[c].type));
        }
        if (r.declaredRows != t.rows.size())
            return QStringLiteral("%1: definition states %2 rows, expected %3")
                .arg(t.name)
                .arg(r.declaredRows)
                .arg(t.rows.size());
        if (r.rows.size() != t.rows.size())
            return QStringLiteral("%1: %2 rows read, expected %3")
                .arg(t.name)
                .arg(r.rows.size())
                .arg(t.rows.size());
        for (qsizetype i = 0; i < t.rows.size(); ++i) {
            // A copy, so the replacement for libmdb leaves the written data as it is.
            QList<Value> expected = t.rows[i];
            if (reader == ReaderKind::LibMdb)
                std::transform(expected.begin(), expected.end(), expected.begin(), asLibMdbSeesIt);
            // Values compare by kind as well as content: Null never equals an empty text, while a
            // null QString and an empty one are equal.
            if (r.rows[i] != expected)
                return QStringLiteral("%1 row %2: %3, expected %4")
                    .arg(t.name)
                    .arg(i)
                    .arg(showRow(r.rows[i]), showRow(expected));
        }
    }
    return {};
}
