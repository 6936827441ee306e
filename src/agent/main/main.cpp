#include "agent/commandlinemodes.h"
#include "agent/processsetup.h"

// The agent without a window: the service, the check plugin and the remote command. It links no
// GUI library, so a service or a monitoring system's check never loads one.
int main(int argc, char *argv[])
{
    const agent::ProgramStart start = agent::startProgram(argc, argv, QStringLiteral("telvar-agentd"));
    return agent::runWithoutWindow(argc, argv, agent::CommandLine::parse(start.arguments), start.program);
}
