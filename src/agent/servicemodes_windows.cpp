#include "agent/servicemodes.h"

#include "agent/serviceinstaller_windows.h"
#include "agent/servicerunner_windows.h"

#include <QCoreApplication>

namespace agent {

int runServiceMode(int argc, char *argv[], CommandLine::Mode mode, const QString &program)
{
    if (mode == CommandLine::Mode::Service)
        return runService(argc, argv, program);
    QCoreApplication application(argc, argv);
    ServiceInstaller installer(program);
    if (mode == CommandLine::Mode::InstallService)
        return installer.install(QCoreApplication::applicationDirPath());
    return installer.uninstall();
}

} // namespace agent
