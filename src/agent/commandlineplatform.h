#pragma once

#include "agent/commandline.h"

#include <QList>

namespace agent {

// A mode of the command line that only one platform has, chosen by an option without a value.
struct PlatformMode
{
    const char *option; // without the leading dashes
    CommandLine::Mode mode;
};

// This platform's modes of its own; none where the platform has nothing to add.
QList<PlatformMode> platformModes();
// Their lines of the --help text, each ending in a line break.
QString platformHelp();

} // namespace agent
