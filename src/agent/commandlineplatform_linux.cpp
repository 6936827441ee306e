#include "agent/commandlineplatform.h"

namespace agent {

// systemd starts, stops and enables the service from its unit file: the agent needs no modes for it.
QList<PlatformMode> platformModes()
{
    return {};
}

QString platformHelp()
{
    return {};
}

} // namespace agent
