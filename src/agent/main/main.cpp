#include "agent/commandlinemodes.h"
#include "agent/processsetup.h"

#include <QFileInfo>

// The agent without a window: the service, the check plugin and the remote command. It links no
// GUI library, so a service or a monitoring system's check never loads one.
int main(int argc, char *argv[])
{
    agent::prepareProcess();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString program =
        argc > 0 ? QFileInfo(arguments.first()).fileName() : QStringLiteral("telvar-agentd");
    return agent::runWithoutWindow(argc, argv, agent::CommandLine::parse(arguments), program);
}
