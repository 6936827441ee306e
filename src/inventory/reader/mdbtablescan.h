#pragma once

#include "framewriter.h"
#include "mdbdatabase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace inventory::reader {

// Scans the rows of one table in storage order, giving the selected columns as text with an exact
// Null flag (libmdb alone hands out Null and an empty text alike).
class MdbTableScan
{
public:
    // Takes ownership of table.
    MdbTableScan(const MdbDatabase &database, S_MdbTableDef *table);
    ~MdbTableScan();
    MdbTableScan(const MdbTableScan &) = delete;
    MdbTableScan &operator=(const MdbTableScan &) = delete;

    // Binds the named columns (found regardless of case); fails like an unknown name in a query.
    bool select(const std::vector<std::string> &columnNames, Failure *failure);
    std::uint8_t columnType(std::size_t selected) const;

    // The next row's selected fields. False at the end (failure->number stays 0) or on a damaged
    // row or page (failure set). A scan that ends with fewer or more rows than the table
    // definition records is damaged too, unless the definition records none.
    bool next(std::vector<FrameWriter::Field> *fields, Failure *failure);

    std::uint32_t rowsRead() const { return m_rowsRead; }

private:
    const MdbDatabase &m_database;
    S_MdbTableDef *m_table;
    std::vector<int> m_columnIndexes;
    std::vector<std::uint8_t> m_columnTypes;
    std::vector<std::vector<char>> m_buffers;
    std::vector<int> m_lengths;
    std::uint32_t m_rowsRead = 0;
    bool m_started = false;
};

} // namespace inventory::reader
