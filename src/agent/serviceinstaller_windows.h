#pragma once

#include <QString>

namespace agent {

// Registers and removes the agent's Windows service (--install-service, --uninstall-service).
// Every refusal of the service control manager is one line on standard error and exit status 1.
class ServiceInstaller
{
public:
    explicit ServiceInstaller(const QString &program) : m_program(program) {}

    // Registers telvar-agentd in `applicationFolder` to start on demand, as LocalSystem,
    // restarted after a failure. It is not started: the administrator enables it. A
    // service already registered gets this folder's program (an upgrade into another folder).
    int install(const QString &applicationFolder) const;
    // Stops the service, waiting for its orderly end, then removes it. Nothing to remove is no
    // error.
    int uninstall() const;

private:
    int fail(const QString &what, unsigned long code) const;
    void note(const QString &text) const;

    QString m_program;
};

} // namespace agent
