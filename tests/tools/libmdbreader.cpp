/*
 * Walks the catalog of an Access file through libmdb and copies each user table, with its columns,
 * rows and layout details, into a ReadDatabase. The handle is opened first, then the catalog is
 * read, then for each table its definition, its columns and its rows, since each step needs what
 * the one before loaded. Cell contents come from buffers bound to the columns, Null flags from a
 * second look at the same row. The first failure ends the read with a message in *error and no
 * partial result.
 */
#include "libmdbreader.h"

#include <QFile>

// libmdb's header pulls glib in inside extern "C"; glib and iconv must come first for C++.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>

#include <memory>
#include <vector>

namespace {

struct HandleCloser
{
    void operator()(MdbHandle *h) const { mdb_close(h); }
};

struct TableFreer
{
    void operator()(MdbTableDef *t) const { mdb_free_tabledef(t); }
};

std::optional<jet4::ColumnType> typeOf(int colType)
{
    switch (colType) {
    case MDB_INT:
        return jet4::ColumnType::Integer;
    case MDB_LONGINT:
        return jet4::ColumnType::Long;
    case MDB_TEXT:
        return jet4::ColumnType::Text;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<ReadDatabase> LibMdbReader::read(const QString &path, QString *error)
{
    std::unique_ptr<MdbHandle, HandleCloser> mdb(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
    if (!mdb) {
        *error = QStringLiteral("mdb_open failed");
        return std::nullopt;
    }
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE)) {
        *error = QStringLiteral("mdb_read_catalog failed");
        return std::nullopt;
    }
    ReadDatabase db;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || mdb_is_system_table(entry))
            continue;
        const QString name = QString::fromUtf8(entry->object_name);
        // The table definition refers to the handle; declared inside the loop, it is freed before
        // mdb closes.
        std::unique_ptr<MdbTableDef, TableFreer> table(mdb_read_table(entry));
        if (!table || !table->usage_map || table->map_sz < 1) {
            *error = QStringLiteral("table %1 has no usable definition").arg(name);
            return std::nullopt;
        }
        if (!mdb_read_columns(table.get())) {
            *error = QStringLiteral("table %1: columns unreadable").arg(name);
            return std::nullopt;
        }
        ReadTable out;
        out.declaredRows = table->num_rows;
        out.usageMapType = table->usage_map[0];
        out.definitionPage = qint64(entry->table_pg);
        const int columnCount = int(table->num_cols);
        // libmdb keeps bare pointers to these buffers and lengths and writes to them on each
        // fetch, so both vectors get their full size here and must not grow while rows are read.
        std::vector<std::vector<char>> buffers(columnCount, std::vector<char>(mdb->bind_size + 1, 0));
        std::vector<int> lengths(columnCount, 0);
        for (int c = 0; c < columnCount; ++c) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, c));
            const auto type = typeOf(col->col_type);
            if (!type) {
                *error = QStringLiteral("table %1: unexpected column type %2").arg(name).arg(col->col_type);
                return std::nullopt;
            }
            out.columns.append({QString::fromUtf8(col->name), *type});
            // libmdb counts bound columns from 1, the vectors count from 0.
            mdb_bind_column(table.get(), c + 1, buffers[c].data(), &lengths[c]);
        }
        std::vector<MdbField> fields(columnCount);
        mdb_rewind_table(table.get());
        while (mdb_fetch_row(table.get())) {
            int start = 0;
            size_t length = 0;
            // mdb_fetch_row has already moved cur_row past the row it delivered, hence the minus
            // 1. The upper bits of a row's offset are flags; the mask 0x1fff leaves the position
            // in the page, so 0x4010 becomes 0x0010.
            if (mdb_find_row(mdb.get(), int(table->cur_row) - 1, &start, &length) != 0 ||
                mdb_crack_row(table.get(), start & 0x1fff, length, fields.data()) < 0) {
                *error = QStringLiteral("table %1: row %2 cannot be cracked").arg(name).arg(out.rows.size());
                return std::nullopt;
            }
            QList<jet4::Value> row;
            for (int c = 0; c < columnCount; ++c) {
                // Bound text is empty for Null and for empty text alike; only is_null tells them
                // apart.
                if (fields[c].is_null) {
                    row.append(std::monostate{});
                    continue;
                }
                const QString text = QString::fromUtf8(buffers[c].data(), lengths[c]);
                if (out.columns[c].type == jet4::ColumnType::Text) {
                    row.append(text);
                } else {
                    bool ok = false;
                    const qint64 n = text.toLongLong(&ok);
                    if (!ok) {
                        *error = QStringLiteral("table %1: \"%2\" is not a number").arg(name, text);
                        return std::nullopt;
                    }
                    row.append(n);
                }
            }
            out.rows.append(row);
        }
        db.tableNames.append(name);
        db.tables.insert(name, out);
    }
    return db;
}
