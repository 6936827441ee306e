#include "databasefileidentity.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inventory {

namespace {

qint64 milliseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

std::optional<DatabaseFileIdentity> DatabaseFileIdentity::of(const QString &path)
{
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
    identity.m_device = info.st_dev;
    identity.m_inode = info.st_ino;
    identity.m_size = info.st_size;
    identity.m_modified = info.st_mtim;
    identity.m_changed = info.st_ctim;
    return identity;
}

bool DatabaseFileIdentity::settled(const timespec &now, qint64 settleMs) const
{
    const qint64 last = std::max(milliseconds(m_modified), milliseconds(m_changed));
    return milliseconds(now) - last > settleMs;
}

bool DatabaseFileIdentity::operator==(const DatabaseFileIdentity &other) const
{
    return m_device == other.m_device && m_inode == other.m_inode && m_size == other.m_size &&
           sameTime(m_modified, other.m_modified) && sameTime(m_changed, other.m_changed);
}

} // namespace inventory
