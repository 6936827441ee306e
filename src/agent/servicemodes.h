#pragma once

#include "agent/commandline.h"

namespace agent {

// The modes that run, register or remove the platform's service, with the program's exit status.
// Only the platforms whose command line has them (platformModes()) get here.
int runServiceMode(int argc, char *argv[], CommandLine::Mode mode, const QString &program);

} // namespace agent
