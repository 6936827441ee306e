#include "agent/controlserver.h"

#include "agent/peercredentials.h"

#include <QLocalServer>

namespace agent {

namespace {
// LocalSystem, the account a service runs as unless it is given another.
const QString SystemAccount = QStringLiteral("S-1-5-18");

QString pipeOf(const QString &account)
{
    return QStringLiteral("telvar-agent-") + account;
}
} // namespace

// Pipe names are one namespace for every account, so each account's agent has a name of its own;
// the agent run by LocalSystem is the service.
ControlServer::Place ControlServer::place()
{
    const QString account = ownAccount();
    if (account.isEmpty())
        return {};
    return {pipeOf(account), account == SystemAccount};
}

QStringList ControlServer::clientPaths()
{
    const QString given = qEnvironmentVariable("TELVAR_AGENT_SOCKET");
    if (!given.isEmpty())
        return {given};
    QStringList paths;
    const QString account = ownAccount();
    if (!account.isEmpty() && account != SystemAccount)
        paths << pipeOf(account);
    paths << pipeOf(SystemAccount);
    return paths;
}

void ControlServer::setAccess(QLocalServer *server, bool)
{
    // Windows' own default for a pipe: full access for SYSTEM, the Administrators and the agent's
    // account, reading only for the others, who can thus neither send a request nor add a pipe
    // instance of their own under this name to answer (and impersonate) the agent's clients.
    // Qt's user option would shut out SYSTEM and the Administrators, whom the peer check lets in
    // as Linux lets in root; its group option names the token's primary group, on a machine
    // without a domain "None", every local account's, and its other options let everyone add
    // instances. So the service's group cannot be let in by the pipe's access list: on Windows
    // the service serves its own account, SYSTEM and the Administrators.
    server->setSocketOptions(QLocalServer::NoOptions);
}

} // namespace agent
