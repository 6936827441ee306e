/*
 * Opens a Jet 4 file in steps that each guard the next: path, size and header are checked with
 * plain file calls, then the catalog table is scanned in full, and then libmdb loads the catalog.
 * readTable() looks names up in that catalog, so open() must have succeeded before it is called.
 * Table definitions it returns belong to the caller, while the libmdb handle stays with this
 * object until its destructor.
 */
#include "mdbdatabase.h"

#include "mdbtablescan.h"

#include "inventory/readerprotocol.h"

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace inventory::reader {

namespace proto = inventory::readerprotocol;

namespace {

// open() asks for three pages, 12288 bytes, because the table definition it reads first is at page
// 2, counting from 0.
constexpr long PageSize = 4096;
constexpr int VersionOffset = 0x14;
constexpr unsigned char Jet4Version = 1;
constexpr char Signature[] = "Standard Jet DB";

// A table whose usage map is missing would crash the first row fetch inside libmdb 1.0.0.
bool usageMapUsable(const MdbTableDef *table)
{
    // Accepts null, so the result of mdb_read_table() can be passed in directly.
    return table && table->usage_map && table->map_sz >= 1;
}

} // namespace

MdbDatabase::~MdbDatabase()
{
    if (m_mdb)
        mdb_close(m_mdb);
}

Failure MdbDatabase::damaged(const std::string &detail) const
{
    return {proto::ErrUnspecified, "Unrecognized database format '" + m_path + "' (" + detail + ")."};
}

bool MdbDatabase::open(const std::string &path, Failure *failure)
{
    // Stored before any check, because damaged() puts m_path into its message.
    m_path = path;
    struct stat info
    {
    };
    // A directory or a pipe is reported like a missing file.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *failure = {proto::ErrUnspecified, "Could not find file '" + path + "'."};
        return false;
    }
    // libmdb reads a short or empty file as zeros and takes it for a Jet 3 file, so the size and
    // the header are checked here before it sees the file.
    if (info.st_size < 3 * PageSize) {
        *failure = damaged("file too short");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char start[PageSize];
    if (!in.read(start, sizeof start)) {
        *failure = {proto::ErrUnspecified, "The database engine cannot open the file '" + path +
                                               "'. You may need permission to view its data."};
        return false;
    }
    // sizeof Signature counts the terminating zero, so 16 bytes are compared, offsets 4 to 19, and
    // a longer text with the same beginning does not match. The version byte follows at offset 20.
    if (start[0] != 0 || std::memcmp(start + 4, Signature, sizeof Signature) != 0 ||
        static_cast<unsigned char>(start[VersionOffset]) != Jet4Version) {
        *failure = damaged("not a Jet 4 database");
        return false;
    }

    // From here on a failing return leaves the handle open; the destructor closes it.
    m_mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!m_mdb) {
        *failure = damaged("the file could not be opened");
        return false;
    }

    // The catalog table is checked before libmdb reads the catalog from it: a missing usage map
    // would crash that read, and a data page it cannot use would silently drop tables.
    std::memset(&m_systemEntry, 0, sizeof m_systemEntry);
    // The catalog is not loaded yet, so the entry that mdb_read_table() needs is filled in by
    // hand.
    m_systemEntry.mdb = m_mdb;
    m_systemEntry.object_type = MDB_TABLE;
    m_systemEntry.table_pg = 2;
    MdbTableDef *objects = mdb_read_table(&m_systemEntry);
    if (!usageMapUsable(objects) || !mdb_read_columns(objects)) {
        if (objects)
            mdb_free_tabledef(objects);
        *failure = damaged("the catalog table is damaged");
        return false;
    }
    {
        // The scan takes over objects and frees it when the block ends, so it must not be freed
        // again below. No columns are selected: the loop discards the rows and runs only for the
        // checks next() makes on each row and on the final count.
        MdbTableScan scan(*this, objects);
        std::vector<FrameWriter::Field> fields;
        Failure scanFailure;
        while (scan.next(&fields, &scanFailure)) {
        }
        // next() also returns false at a normal end, so only the number tells damage from
        // completion.
        if (scanFailure.number != 0) {
            *failure = damaged("the catalog table is damaged");
            return false;
        }
    }
    if (!mdb_read_catalog(m_mdb, MDB_TABLE)) {
        *failure = damaged("the catalog could not be read");
        return false;
    }
    return true;
}

std::vector<std::string> MdbDatabase::userTables() const
{
    std::vector<std::string> names;
    if (!m_mdb || !m_mdb->catalog)
        return names;
    for (guint i = 0; i < m_mdb->catalog->len; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(m_mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && !mdb_is_system_table(entry))
            names.emplace_back(entry->object_name);
    }
    return names;
}

MdbTableDef *MdbDatabase::readTable(const std::string &name, Failure *failure) const
{
    MdbCatalogEntry *entry = mdb_get_catalogentry_by_name(m_mdb, name.c_str());
    if (!entry || entry->object_type != MDB_TABLE) {
        *failure = {proto::ErrTableNotFound,
                    "The Microsoft Jet database engine cannot find the input table or query '" + name +
                        "'.  Make sure it exists and that its name is spelled correctly."};
        return nullptr;
    }
    // The caller gets the definition only on success; both failure paths below free it themselves.
    // The usage map is checked before the columns are read, as in open().
    MdbTableDef *table = mdb_read_table(entry);
    if (!usageMapUsable(table)) {
        if (table)
            mdb_free_tabledef(table);
        *failure = damaged("the definition of table '" + name + "' is damaged");
        return nullptr;
    }
    if (!mdb_read_columns(table)) {
        mdb_free_tabledef(table);
        *failure = damaged("the columns of table '" + name + "' cannot be read");
        return nullptr;
    }
    return table;
}

} // namespace inventory::reader
