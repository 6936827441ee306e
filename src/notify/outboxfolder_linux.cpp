/*
 * Uses fsync for both files and folders; a folder must first be opened read-only to get a
 * descriptor for it.
 */
#include "notify/outboxfolder_p.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace notify::detail {

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool syncFile(int handle)
{
    return ::fsync(handle) == 0;
}

} // namespace notify::detail
