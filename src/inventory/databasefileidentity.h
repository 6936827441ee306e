#pragma once

#include <QString>

#include <optional>

namespace inventory {

// What the file system says about one version of the database file: the file (device and inode,
// or what the platform has in their place), its size and its change times. Any write to the file,
// a replacement by another file, a copy with preserved times or a change of its permissions gives
// another identity.
class DatabaseFileIdentity
{
public:
    // Opens the file to ask, so that network file systems check it afresh with the server instead
    // of answering from a cache. Nothing when it cannot be opened.
    static std::optional<DatabaseFileIdentity> of(const QString &path);

    // Whether the last change lies more than settleMs before nowMs (milliseconds since the epoch).
    // A file system may stamp two writes close together with the same time (FAT in steps of two
    // seconds), so an identity is only trusted to stand for the contents once a later write would
    // have to carry a later time.
    bool settled(qint64 nowMs, qint64 settleMs) const;

    bool operator==(const DatabaseFileIdentity &other) const = default;

private:
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_size = 0;
    qint64 m_modifiedNs = 0; // since the epoch
    qint64 m_changedNs = 0;
};

} // namespace inventory
