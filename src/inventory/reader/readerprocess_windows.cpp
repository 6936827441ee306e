#include "readerprocess.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>
#include <string>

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

// libmdb (built without iconv) turns the database's UCS-2 text into 8-bit text with
// _wcstombs_l() and a "UTF-8" locale from _create_locale(LC_CTYPE, ".65001"). The msvcrt that
// mingw-w64 links has no UTF-8 locales: the locale is null, and the C locale gives Latin-1 bytes
// for the first 256 characters and fails on every other one, so "Pförtner € Ωmega" would arrive
// damaged or empty. libmdb calls the function through its import pointer, which the reader sets to
// a conversion to UTF-8 that needs no locale.
namespace {

// _wcstombs_l's contract: at most `size` bytes, whole characters only, a terminating NUL only
// where there is room for it; the number of bytes written without the NUL.
size_t __cdecl wideToUtf8(char *destination, const wchar_t *source, size_t size, _locale_t)
{
    const int needed = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return size_t(-1);
    std::string text(size_t(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, source, -1, text.data(), needed, nullptr, nullptr);
    text.pop_back();
    if (!destination)
        return text.size();
    size_t length = text.size();
    if (length > size) {
        length = size;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(destination, text.data(), length);
    if (length < size)
        destination[length] = '\0';
    return length;
}

} // namespace

extern "C" {
// The import pointer that msvcrt's import library would otherwise give libmdb.
decltype(&wideToUtf8) __imp__wcstombs_l = wideToUtf8;
}
