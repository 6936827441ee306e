#pragma once

#include <QStringList>

namespace agent {

// What one of the agent's programs was started with, as text.
struct ProgramStart
{
    QStringList arguments; // the program name first, as QCoreApplication::arguments()
    QString program;       // the name the user typed, for the help text and the messages
};

// Prepares what the platform needs before anything else runs in one of the agent's programs, and
// reads the command line. Nothing here needs an application object.
ProgramStart startProgram(int argc, char *argv[], const QString &defaultName);

// The platform's part of startProgram().
void prepareProcess();

} // namespace agent
