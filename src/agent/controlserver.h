#pragma once

#include "agent/alertcommands.h"
#include "agent/controlrequest.h"

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace agent {

// The agent's local alert control socket: one request line per connection, answered and closed.
//
// Where it lies and who may use it:
// - run as the service (systemd sets $RUNTIME_DIRECTORY): $RUNTIME_DIRECTORY/control.sock,
//   readable and writable by the agent's account and its group; members of the group
//   telvar-agent may use it;
// - otherwise $XDG_RUNTIME_DIR/telvar-agent.sock, for the agent's own account only (0600).
// The peer's credentials are checked on every connection as well: root and the agent's own
// account always, group members in the service's case, nobody else, whatever the file's mode.
//
// On Windows it is the named pipe \\.\pipe\telvar-agent-<the account's SID> (the service's is
// LocalSystem's, S-1-5-18), opened by the agent's account, SYSTEM and the Administrators, whom
// the same peer check admits (see controlplace_windows.cpp).
class ControlServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<AlertCommandResult(const ControlRequest &request, const QString &who)>;

    struct Place
    {
        QString path;
        bool groupAccess = false;
    };

    static constexpr const char *Group = "telvar-agent";

    explicit ControlServer(Handler handler, QObject *parent = nullptr);
    ~ControlServer() override;

    // Where the agent listens, from the environment; an empty path when there is no place (no
    // $RUNTIME_DIRECTORY and no $XDG_RUNTIME_DIR): then the agent runs without the socket.
    static Place place();
    // The sockets a client tries, in order ($TELVAR_AGENT_SOCKET alone when set).
    static QStringList clientPaths();

    bool listen(const Place &place, QString *error);
    void close();

private:
    // Who may open the socket, in the platform's terms; the peer check comes on top.
    static void setAccess(QLocalServer *server, bool groupAccess);
    void serve(QLocalSocket *socket);

    Handler m_handler;
    QLocalServer *m_server = nullptr;
    bool m_groupAccess = false;
};

} // namespace agent
