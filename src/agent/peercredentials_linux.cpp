/*
 * Tells who is at the other end of a Unix socket and whether they may use it, from the kernel's
 * peer credentials and the system's user and group databases. peerIdentity() stores the uid as
 * decimal text and peerAllowed() turns it back into a number; the user name plays no part in the
 * decision.
 */
#include "agent/peercredentials.h"

#include <QByteArray>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace agent {

namespace {

// The entry's strings point into buffer, so the caller must keep the buffer alive and untouched
// while it uses the entry.
std::optional<passwd> account(uid_t uid, std::vector<char> &buffer)
{
    passwd entry{};
    passwd *found = nullptr;
    buffer.resize(16384);
    // A uid without an entry is no error to getpwuid_r: it returns 0 and leaves found null, hence
    // both tests.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return entry;
}

} // namespace

std::optional<PeerIdentity> peerIdentity(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel recorded these credentials when the peer connected.
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    PeerIdentity peer;
    peer.account = QString::number(credentials.uid);
    std::vector<char> buffer;
    const std::optional<passwd> entry = account(credentials.uid, buffer);
    peer.user = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(credentials.uid);
    return peer;
}

bool peerAllowed(const PeerIdentity &peer, const QString &group)
{
    bool known = false;
    // A failed conversion yields 0, which is root's uid, so known must be tested before any
    // comparison.
    const uid_t uid = peer.account.toUInt(&known);
    if (!known)
        return false;
    if (uid == 0 || uid == geteuid())
        return true;
    if (group.isEmpty())
        return false;
    std::vector<char> groupBuffer(16384);
    ::group entry{};
    ::group *found = nullptr;
    const QByteArray name = group.toLocal8Bit();
    if (getgrnam_r(name.constData(), &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return false;
    const gid_t wanted = entry.gr_gid;
    std::vector<char> buffer;
    const std::optional<passwd> user = account(uid, buffer);
    if (!user)
        return false;
    // With more than 64 groups the first call fails and sets count to the number needed, say 70;
    // the second then has room. The primary group passed in is part of the result.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count), 0);
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // Stops at count, not at the vector's size: with 3 groups the other 61 slots are still 0 and
    // would match gid 0.
    for (int i = 0; i < count; ++i) {
        if (groups[size_t(i)] == wanted)
            return true;
    }
    return false;
}

QString fileGroup(const QString &path)
{
    struct stat info
    {
    };
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    std::vector<char> buffer(16384);
    ::group entry{};
    ::group *found = nullptr;
    // A group id without a name gives an empty result, not the number.
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(entry.gr_name);
}

QString ownUserName()
{
    std::vector<char> buffer;
    const std::optional<passwd> entry = account(geteuid(), buffer);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(geteuid());
}

QString ownAccount()
{
    return QString::number(geteuid());
}

} // namespace agent
