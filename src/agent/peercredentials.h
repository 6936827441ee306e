#pragma once

#include <QString>

#include <optional>

namespace agent {

// Who is at the other end of a local socket, as the kernel says.
struct PeerIdentity
{
    quint32 uid = 0;
    QString user; // the account's name, or the number when it has none
};

// The identity of the peer of the connected local socket `descriptor`; none when it cannot be had.
std::optional<PeerIdentity> peerIdentity(qintptr descriptor);

// Whether the peer may use the agent's control socket: the agent's own account and root always;
// with `group` set, also every member of that group (primary or supplementary).
bool peerAllowed(const PeerIdentity &peer, const QString &group);

// The name of the group that owns the file at `path`; empty when it cannot be read.
QString fileGroup(const QString &path);

// The agent's own account name, for requests that do not come over the socket.
QString ownUserName();

} // namespace agent
