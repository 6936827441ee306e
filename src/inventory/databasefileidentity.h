#pragma once

#include <QString>

#include <ctime>
#include <optional>
#include <sys/types.h>

namespace inventory {

// What the file system says about one version of the database file: the file (device and inode),
// its size and its change times. Any write to the file, a replacement by another file, a copy with
// preserved times or a change of its permissions gives another identity.
class DatabaseFileIdentity
{
public:
    // Opens the file to ask, so that network file systems check it afresh with the server instead
    // of answering from a cache. Nothing when it cannot be opened.
    static std::optional<DatabaseFileIdentity> of(const QString &path);

    // Whether the last change lies more than settleMs before now. A file system may stamp two
    // writes close together with the same time (FAT in steps of two seconds), so an identity is
    // only trusted to stand for the contents once a later write would have to carry a later time.
    bool settled(const timespec &now, qint64 settleMs) const;

    bool operator==(const DatabaseFileIdentity &other) const;

private:
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
    timespec m_modified{};
    timespec m_changed{};
};

} // namespace inventory
