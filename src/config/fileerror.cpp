#include "config/fileerror.h"

#include <cerrno>

namespace config {

FileError FileError::fromErrno(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
    case EBUSY:
        return permissionDenied();
    case ENOENT:
        return {53, QStringLiteral("File not found")};
    case ENOTDIR:
        return pathNotFound();
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
        return {61, QStringLiteral("Disk full")};
    case EIO:
        return deviceIoError();
    case EMFILE:
    case ENFILE:
        return {67, QStringLiteral("Too many files")};
    case ENAMETOOLONG:
        return {52, QStringLiteral("Bad file name or number")};
    default:
        return accessError();
    }
}

FileError FileError::fromWindowsError(unsigned long code)
{
    // The codes by number (winerror.h), so that every platform can map a code it was handed.
    switch (code) {
    case 5:  // ERROR_ACCESS_DENIED
    case 19: // ERROR_WRITE_PROTECT
    case 32: // ERROR_SHARING_VIOLATION
    case 33: // ERROR_LOCK_VIOLATION
        return permissionDenied();
    case 2: // ERROR_FILE_NOT_FOUND
        return {53, QStringLiteral("File not found")};
    case 3:   // ERROR_PATH_NOT_FOUND
    case 15:  // ERROR_INVALID_DRIVE
    case 267: // ERROR_DIRECTORY (a part of the path is no folder)
        return pathNotFound();
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
    case 223:  // ERROR_FILE_TOO_LARGE
    case 1295: // ERROR_DISK_QUOTA_EXCEEDED
        return {61, QStringLiteral("Disk full")};
    case 21:   // ERROR_NOT_READY
    case 23:   // ERROR_CRC
    case 31:   // ERROR_GEN_FAILURE
    case 1117: // ERROR_IO_DEVICE
        return deviceIoError();
    case 4: // ERROR_TOO_MANY_OPEN_FILES
        return {67, QStringLiteral("Too many files")};
    case 123: // ERROR_INVALID_NAME
    case 161: // ERROR_BAD_PATHNAME
    case 206: // ERROR_FILENAME_EXCED_RANGE
        return {52, QStringLiteral("Bad file name or number")};
    default:
        return accessError();
    }
}

FileError FileError::pathNotFound()
{
    return {76, QStringLiteral("Path not found")};
}

FileError FileError::permissionDenied()
{
    return {70, QStringLiteral("Permission denied")};
}

FileError FileError::accessError()
{
    return {75, QStringLiteral("Path/File access error")};
}

FileError FileError::deviceIoError()
{
    return {57, QStringLiteral("Device I/O error")};
}

} // namespace config
