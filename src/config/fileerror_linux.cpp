/*
 * Resets and reads errno as the system error of a failed call.
 */
#include "config/fileerror.h"

#include <cerrno>

namespace config {

void FileError::clearSystemError()
{
    errno = 0;
}

FileError FileError::fromSystemError()
{
    return fromErrno(errno);
}

} // namespace config
