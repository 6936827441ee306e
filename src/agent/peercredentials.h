#pragma once

#include <QString>

#include <optional>

namespace agent {

// Who is at the other end of a local socket (a named pipe on Windows), as the system says.
struct PeerIdentity
{
    QString account; // the system's own identity of the account: the uid on Linux, the SID on Windows
    QString user;    // the account's name, or its identity when it has none
};

// The identity of the peer of the connected local socket `descriptor`; none when it cannot be had.
std::optional<PeerIdentity> peerIdentity(qintptr descriptor);

// Whether the peer may use the agent's control socket: the agent's own account and root always
// (on Windows: SYSTEM and the members of the local Administrators group); with `group` set, also
// every member of that group (primary or supplementary; on Windows a local group the account
// belongs to, directly or through another group).
bool peerAllowed(const PeerIdentity &peer, const QString &group);

// The name of the group that owns the file at `path` (on Windows the primary group its security
// descriptor names, which NTFS keeps for POSIX programs); empty when it cannot be read.
QString fileGroup(const QString &path);

// The agent's own account name, for requests that do not come over the socket.
QString ownUserName();

// The agent's own account's identity, in the terms of PeerIdentity::account.
QString ownAccount();

} // namespace agent
