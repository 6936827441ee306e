#include "agent/commandlineplatform.h"

namespace agent {

QList<PlatformMode> platformModes()
{
    return {{"install-service", CommandLine::Mode::InstallService},
            {"uninstall-service", CommandLine::Mode::UninstallService},
            {"service", CommandLine::Mode::Service}};
}

QString platformHelp()
{
    return QStringLiteral("  --install-service     Register telvar-agentd beside this program as the\n"
                          "                        Windows service telvar-agent, not started; an\n"
                          "                        administrator enables it (administrators only).\n"
                          "  --uninstall-service   Stop the service telvar-agent and remove it.\n"
                          "  --service             The agent as the service control manager starts it\n"
                          "                        (not for a prompt: use --headless there).\n");
}

} // namespace agent
