#pragma once

#include <QString>

namespace agent {

// The agent as a Windows service (--service): hands the process to the service control manager,
// which calls back on a thread of its own; there the headless agent runs with the service's data
// folder and its log file, until a stop or the machine's shutdown ends it in order, as SIGTERM
// does on Linux. Returns the agent's exit status, or 1 when the process was not started by the
// service control manager.
int runService(int argc, char *argv[], const QString &program);

} // namespace agent
