#include "agent/controlserver.h"

#include <QDir>
#include <QLocalServer>

namespace agent {

ControlServer::Place ControlServer::place()
{
    const QString service = qEnvironmentVariable("RUNTIME_DIRECTORY");
    if (!service.isEmpty())
        return {QDir(service.split(u':').first()).filePath(QStringLiteral("control.sock")), true};
    // Not Qt's fallback folder in /tmp: without a session's runtime directory there is no place
    // that only this user can reach.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    return {QDir(runtime).filePath(QStringLiteral("telvar-agent.sock")), false};
}

QStringList ControlServer::clientPaths()
{
    const QString given = qEnvironmentVariable("TELVAR_AGENT_SOCKET");
    if (!given.isEmpty())
        return {given};
    QStringList paths;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        paths << QDir(runtime).filePath(QStringLiteral("telvar-agent.sock"));
    paths << QStringLiteral("/run/telvar-agent/control.sock");
    return paths;
}

void ControlServer::setAccess(QLocalServer *server, bool groupAccess)
{
    server->setSocketOptions(groupAccess ? QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                                         : QLocalServer::UserAccessOption);
}

} // namespace agent
