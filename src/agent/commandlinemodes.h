#pragma once

#include "agent/commandline.h"

namespace agent {

// Runs every mode of the command line that needs no window (help, version, send, check,
// headless, and the report of a usage error) and returns the program's exit status. `program` is
// the name the user typed, for the help text and the messages.
int runWithoutWindow(int argc, char *argv[], const CommandLine &line, const QString &program);

// The agent's process becomes the program `name` from its own folder, with the same arguments,
// so that the modes without a window run without the window's libraries. Returns only when that
// fails, with the exit status to end with after saying why on standard error.
int becomeSibling(const char *name, char *argv[]);

} // namespace agent
