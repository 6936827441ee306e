/*
 * Resets and reads the thread's last Windows error for a failed call.
 */
#include "config/fileerror.h"

#include <windows.h>

namespace config {

void FileError::clearSystemError()
{
    SetLastError(ERROR_SUCCESS);
}

FileError FileError::fromSystemError()
{
    return fromWindowsError(GetLastError());
}

} // namespace config
