/*
 * Walks one table through libmdb and hands out the selected columns as text. select() gives each
 * column a buffer and a length, which mdb_fetch_row() fills on each next(); the same raw row is
 * then cracked a second time to learn which values are Null. select() has to come before the first
 * next() when values are wanted. Without it next() still checks and counts rows, which is enough
 * to verify a table.
 */
#include "mdbtablescan.h"

#include "inventory/readerprotocol.h"

#include <algorithm>
#include <array>

namespace inventory::reader {

namespace proto = inventory::readerprotocol;

MdbTableScan::MdbTableScan(const MdbDatabase &database, S_MdbTableDef *table)
    : m_database(database), m_table(table)
{}

MdbTableScan::~MdbTableScan()
{
    if (m_table)
        mdb_free_tabledef(m_table);
}

bool MdbTableScan::select(const std::vector<std::string> &columnNames, Failure *failure)
{
    const std::size_t bindSize = m_database.handle()->bind_size;
    // The vectors get their final size before the loop because libmdb keeps the addresses of the
    // buffers and lengths; resizing them after binding would leave it writing to freed memory.
    m_columnIndexes.assign(columnNames.size(), -1);
    m_columnTypes.assign(columnNames.size(), 0);
    m_buffers.assign(columnNames.size(), std::vector<char>(bindSize + 1, '\0'));
    m_lengths.assign(columnNames.size(), 0);
    for (std::size_t i = 0; i < columnNames.size(); ++i) {
        // Both counts bound the search, so a declared num_cols above the number of columns in the
        // array cannot index past its end.
        for (guint c = 0; c < m_table->num_cols && c < m_table->columns->len; ++c) {
            auto *column = static_cast<MdbColumn *>(g_ptr_array_index(m_table->columns, c));
            if (g_ascii_strcasecmp(column->name, columnNames[i].c_str()) == 0) {
                m_columnIndexes[i] = static_cast<int>(c);
                m_columnTypes[i] = static_cast<std::uint8_t>(column->col_type);
                break;
            }
        }
        if (m_columnIndexes[i] < 0) {
            *failure = {proto::ErrNoValueGiven, "No value given for one or more required parameters."};
            return false;
        }
        // libmdb numbers bound columns from 1, so index 0 is bound as column 1.
        if (mdb_bind_column(m_table, m_columnIndexes[i] + 1, m_buffers[i].data(), &m_lengths[i]) < 0) {
            *failure =
                m_database.damaged("a column of table '" + std::string(m_table->name) + "' cannot be read");
            return false;
        }
    }
    return true;
}

std::uint8_t MdbTableScan::columnType(std::size_t selected) const
{
    return m_columnTypes.at(selected);
}

bool MdbTableScan::next(std::vector<FrameWriter::Field> *fields, Failure *failure)
{
    // Rewinding on a later call would start the scan over and return the first row again.
    if (!m_started) {
        mdb_rewind_table(m_table);
        m_started = true;
    }
    if (!mdb_fetch_row(m_table)) {
        // libmdb ends a scan silently when it meets a page it cannot use; the count the table
        // definition keeps reveals that (it is 0 in files that were not closed cleanly).
        if (m_table->num_rows != 0 && m_table->num_rows != m_rowsRead) {
            *failure = m_database.damaged("table '" + std::string(m_table->name) + "' gave " +
                                          std::to_string(m_rowsRead) + " of its " +
                                          std::to_string(m_table->num_rows) + " rows");
        }
        return false;
    }
    ++m_rowsRead;

    MdbHandle *mdb = m_database.handle();
    std::array<MdbField, MDB_MAX_COLS> cracked{};
    int start = 0;
    size_t length = 0;
    // cur_row has already moved past the fetched row, so a value of 1 means row 0. The column
    // count is checked first because mdb_crack_row() fills one entry of cracked per column. The
    // mask drops the flag bits above the 13-bit offset: 0x4F00 becomes 0x0F00.
    if (m_table->cur_row < 1 || m_table->num_cols > cracked.size() ||
        mdb_find_row(mdb, static_cast<int>(m_table->cur_row) - 1, &start, &length) != 0 ||
        mdb_crack_row(m_table, start & 0x1FFF, length, cracked.data()) < 0) {
        *failure = m_database.damaged("a row of table '" + std::string(m_table->name) + "' is damaged");
        return false;
    }

    fields->resize(m_columnIndexes.size());
    for (std::size_t i = 0; i < m_columnIndexes.size(); ++i) {
        FrameWriter::Field &field = (*fields)[i];
        // Jet keeps a boolean's value in the row's null mask, so for that type the flag means
        // false or true, not Null.
        field.null = cracked[static_cast<std::size_t>(m_columnIndexes[i])].is_null != 0 &&
                     m_columnTypes[i] != MDB_BOOL;
        // A negative length becomes 0 and a long one stops at bind_size: with a bind_size of 16
        // the buffer has 17 bytes, and a length of 20 gives 16.
        const std::size_t bound =
            std::min(static_cast<std::size_t>(std::max(m_lengths[i], 0)), m_buffers[i].size() - 1);
        if (field.null)
            field.text.clear();
        else
            field.text.assign(m_buffers[i].data(), bound);
    }
    return true;
}

} // namespace inventory::reader
