/*
 * Reads the identity with one fstat on an opened descriptor, so all the values describe the same
 * file even if the path is replaced meanwhile.
 */
#include "inventory/databasefileidentity.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inventory {

namespace {
qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}
} // namespace

std::optional<DatabaseFileIdentity> DatabaseFileIdentity::of(const QString &path)
{
    // O_NONBLOCK keeps open from waiting for a writer when the path names a FIFO; the regular-file
    // test below then rejects it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    const bool known = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!known)
        return std::nullopt;
    DatabaseFileIdentity identity;
    identity.m_device = quint64(info.st_dev);
    identity.m_inode = quint64(info.st_ino);
    identity.m_size = qint64(info.st_size);
    identity.m_modifiedNs = nanoseconds(info.st_mtim);
    identity.m_changedNs = nanoseconds(info.st_ctim);
    return identity;
}

} // namespace inventory
