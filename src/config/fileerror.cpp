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
