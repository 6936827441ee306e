// The device reader's core in-process: arbitrary bytes as the database file, opened and queried
// the way the reader does (catalog, both tables, the selected columns, every row). libmdb itself
// is not instrumented, so only its crashes show; the checks of our own code around it are.

#include "mdbdatabase.h"
#include "mdbtablescan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace inventory::reader;

namespace {

// One in-memory file for the whole run; libmdb opens it by path like any other file.
int memoryFile()
{
    static const int fd = [] {
        const int f = ::memfd_create("fuzz.mdb", 0);
        if (f < 0)
            std::abort();
        return f;
    }();
    return fd;
}

void scanTable(const MdbDatabase &database, const char *name, const std::vector<std::string> &columns)
{
    Failure failure;
    S_MdbTableDef *table = database.readTable(name, &failure);
    if (!table) {
        if (failure.number == 0 || failure.description.empty())
            std::abort();
        return;
    }
    MdbTableScan scan(database, table);
    if (!scan.select(columns, &failure)) {
        if (failure.number == 0)
            std::abort();
        return;
    }
    std::vector<FrameWriter::Field> fields;
    std::uint32_t rows = 0;
    while (scan.next(&fields, &failure)) {
        if (fields.size() != columns.size())
            std::abort();
        ++rows;
    }
    if (rows != scan.rowsRead())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memoryFile();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    MdbDatabase database;
    Failure failure;
    if (!database.open(path, &failure)) {
        if (failure.number == 0 || failure.description.empty())
            std::abort();
        return 0;
    }
    // A damaged catalog may name tables in any way; listing them must just not fail.
    (void)database.userTables();
    scanTable(database, "Connections", {"ID", "Address", "Name", "UDP_Port"});
    scanTable(database, "TimeRecorders", {"ConID", "MachNo"});
    return 0;
}
