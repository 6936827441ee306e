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
    // Windows names the program with its .exe, which its user need not type.
    if (start.program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        start.program.chop(4);
    return start;
}

} // namespace agent
