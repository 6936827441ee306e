/*
 * Runs the platform's preparation before decoding the arguments from the local encoding;
 * `defaultName` serves only when argc is 0.
 */
#include "agent/processsetup.h"

#include <QFileInfo>

namespace agent {

ProgramStart startProgram(int argc, char *argv[], const QString &defaultName)
{
    prepareProcess();
    ProgramStart start;
    for (int i = 0; i < argc; ++i)
        start.arguments << QString::fromLocal8Bit(argv[i]);
    start.program = argc > 0 ? QFileInfo(start.arguments.first()).fileName() : defaultName;
    return start;
}

} // namespace agent
