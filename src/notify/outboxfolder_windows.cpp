#include "notify/outboxfolder_p.h"

#include <io.h>
#include <windows.h>

namespace notify::detail {

// NTFS journals a rename, but the journal itself reaches the disk lazily: flushing the folder's
// handle (which needs write access to it) writes it out, as fsync of a folder does on Linux.
void syncFolder(const QString &folder)
{
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(folder.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

// The handle is the C runtime's descriptor that Qt keeps for the file.
bool syncFile(int handle)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    return file != INVALID_HANDLE_VALUE && FlushFileBuffers(file) != 0;
}

} // namespace notify::detail
