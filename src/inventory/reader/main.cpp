// The device reader: reads the device database named on standard input and writes the rows of
// the device query to standard output in the framed format of inventory/readerprotocol.h. It runs
// as its own process so that a damaged file can crash or hang only the reader, never the agent.
//
//   telvar-device-reader                 rows of the device query
//   telvar-device-reader --list-tables   user tables and the number of rows each one gives
//
// The reader knows one query; it takes none from outside. It is never given a secret.

#include "framewriter.h"
#include "mdbdatabase.h"
#include "mdbtablescan.h"
#include "readerprocess.h"

#include "inventory/readerprotocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace inventory::reader;
namespace proto = inventory::readerprotocol;

namespace {

constexpr std::size_t MaxRequestBytes = 64 * 1024;

bool readRequest(std::string *path)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        path->append(buffer, static_cast<std::size_t>(n));
        if (path->size() > MaxRequestBytes)
            return false;
    }
    if (!path->empty() && path->back() == '\n')
        path->pop_back();
    return !path->empty() && path->find('\0') == std::string::npos;
}

std::string oneLine(std::string text)
{
    for (char &c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

int fail(FrameWriter &out, const Failure &failure)
{
    out.error(failure.number, failure.description);
    out.flush();
    std::fprintf(stderr, "telvar-device-reader: %s\n", oneLine(failure.description).c_str());
    return proto::ExitDatabaseError;
}

int finish(FrameWriter &out)
{
    out.end();
    if (!out.flush()) {
        std::fprintf(stderr, "telvar-device-reader: writing the rows failed\n");
        return proto::ExitOutputError;
    }
    return proto::ExitOk;
}

enum class KeyKind { Number, Text, Other };

KeyKind keyKind(std::uint8_t type)
{
    switch (type) {
    case proto::TypeBool:
    case proto::TypeByte:
    case proto::TypeInteger:
    case proto::TypeLong:
    case proto::TypeMoney:
    case proto::TypeSingle:
    case proto::TypeDouble:
    case proto::TypeNumeric:
        return KeyKind::Number;
    case proto::TypeText:
        return KeyKind::Text;
    default:
        return KeyKind::Other;
    }
}

// Join key of a non-Null value: numbers compare by value, texts regardless of ASCII case (as the
// database engine compares text).
std::string joinKey(KeyKind kind, const std::string &text)
{
    if (kind == KeyKind::Number) {
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        char canonical[64];
        std::snprintf(canonical, sizeof canonical, "%.17g", value == 0 ? 0.0 : value);
        return canonical;
    }
    std::string key = text;
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// SELECT Connections.Address, Connections.ID, Connections.Name, Connections.UDP_Port,
// TimeRecorders.MachNo FROM TimeRecorders, Connections WHERE TimeRecorders.ConID = Connections.ID
// Rows come in the storage order of TimeRecorders; a recorder matching several connections gives
// one row per connection, in their storage order.
int runDeviceQuery(const std::string &path, FrameWriter &out)
{
    MdbDatabase database;
    Failure failure;
    if (!database.open(path, &failure))
        return fail(out, failure);

    S_MdbTableDef *recorderTable = database.readTable("TimeRecorders", &failure);
    if (!recorderTable)
        return fail(out, failure);
    MdbTableScan recorders(database, recorderTable);
    S_MdbTableDef *connectionTable = database.readTable("Connections", &failure);
    if (!connectionTable)
        return fail(out, failure);
    MdbTableScan connections(database, connectionTable);

    enum { ConId, MachNo };
    enum { Id, Address, Name, UdpPort };
    if (!recorders.select({"ConID", "MachNo"}, &failure) ||
        !connections.select({"ID", "Address", "Name", "UDP_Port"}, &failure)) {
        return fail(out, failure);
    }
    const KeyKind idKind = keyKind(connections.columnType(Id));
    if (idKind == KeyKind::Other || idKind != keyKind(recorders.columnType(ConId)))
        return fail(out, {proto::ErrTypeMismatchInExpr, "Type mismatch in expression."});

    out.header({{"Address", connections.columnType(Address)},
                {"ID", connections.columnType(Id)},
                {"Name", connections.columnType(Name)},
                {"UDP_Port", connections.columnType(UdpPort)},
                {"MachNo", recorders.columnType(MachNo)}});

    std::vector<std::vector<FrameWriter::Field>> connectionRows;
    std::unordered_map<std::string, std::vector<std::size_t>> byId;
    std::vector<FrameWriter::Field> fields;
    while (connections.next(&fields, &failure)) {
        if (fields[Id].null)
            continue;
        byId[joinKey(idKind, fields[Id].text)].push_back(connectionRows.size());
        connectionRows.push_back(fields);
    }
    if (failure.number != 0)
        return fail(out, failure);

    std::vector<FrameWriter::Field> row(5);
    while (recorders.next(&fields, &failure)) {
        if (fields[ConId].null)
            continue;
        const auto found = byId.find(joinKey(idKind, fields[ConId].text));
        if (found == byId.end())
            continue;
        for (std::size_t index : found->second) {
            const std::vector<FrameWriter::Field> &connection = connectionRows[index];
            row[0] = connection[Address];
            row[1] = connection[Id];
            row[2] = connection[Name];
            row[3] = connection[UdpPort];
            row[4] = fields[MachNo];
            out.row(row);
        }
    }
    if (failure.number != 0)
        return fail(out, failure);
    return finish(out);
}

int listTables(const std::string &path, FrameWriter &out)
{
    MdbDatabase database;
    Failure failure;
    if (!database.open(path, &failure))
        return fail(out, failure);
    out.header({{"Name", proto::TypeText}, {"Rows", proto::TypeLong}});
    std::vector<FrameWriter::Field> fields;
    for (const std::string &name : database.userTables()) {
        S_MdbTableDef *table = database.readTable(name, &failure);
        if (!table)
            return fail(out, failure);
        MdbTableScan scan(database, table);
        if (!scan.select({}, &failure))
            return fail(out, failure);
        while (scan.next(&fields, &failure)) {
        }
        if (failure.number != 0)
            return fail(out, failure);
        out.row({{false, name}, {false, std::to_string(scan.rowsRead())}});
    }
    return finish(out);
}

} // namespace

int main(int argc, char **argv)
{
    prepareReaderProcess();
    const bool list = argc == 2 && std::strcmp(argv[1], "--list-tables") == 0;
    if (argc > 2 || (argc == 2 && !list)) {
        std::fprintf(stderr, "usage: telvar-device-reader [--list-tables] < database-path\n");
        return proto::ExitUsage;
    }
    std::string path;
    if (!readRequest(&path)) {
        std::fprintf(stderr, "telvar-device-reader: no database path on standard input\n");
        return proto::ExitUsage;
    }
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    FrameWriter out(stdout);
    return list ? listTables(path, out) : runDeviceQuery(path, out);
}
