#pragma once

#include "libmdb.h"

#include <cstdint>
#include <string>
#include <vector>

namespace inventory::reader {

// A failure with the error number and description the agent reports for it.
struct Failure
{
    std::int32_t number = 0;
    std::string description;
};

// One Access file opened read-only through libmdb. The catalog is read exactly once: every later
// catalog read would free the entries that open tables still point into.
class MdbDatabase
{
public:
    MdbDatabase() = default;
    ~MdbDatabase();
    MdbDatabase(const MdbDatabase &) = delete;
    MdbDatabase &operator=(const MdbDatabase &) = delete;

    bool open(const std::string &path, Failure *failure);

    // Names of the user tables, in catalog order.
    std::vector<std::string> userTables() const;

    // Reads the definition of a table found by name regardless of case; nullptr and *failure when
    // it is missing or its definition is unusable. Free the result with mdb_free_tabledef().
    S_MdbTableDef *readTable(const std::string &name, Failure *failure) const;

    MdbHandle *handle() const { return m_mdb; }
    const std::string &path() const { return m_path; }

    Failure damaged(const std::string &detail) const;

private:
    MdbHandle *m_mdb = nullptr;
    std::string m_path;
    MdbCatalogEntry m_systemEntry{};
};

} // namespace inventory::reader
