#include "readerprocess.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>

namespace inventory::reader {

void prepareReaderProcess()
{
    // A crash ends the reader at once (a failed load for the agent) instead of waiting behind a
    // dialog that nobody sees; so does a missing drive.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The rows are framed binary data: text mode would turn each 0x0A byte into CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // libmdb looks for a missing file along MDBPATH and converts text to MDBICONV: neither may
    // redirect what this reader opens or returns.
    for (const char *name : {"MDBPATH", "MDBICONV", "MDBOPTS", "MDB_JET3_CHARSET", "MDB_ICONV"}) {
        SetEnvironmentVariableA(name, nullptr);
        _putenv_s(name, "");
    }
}

} // namespace inventory::reader
