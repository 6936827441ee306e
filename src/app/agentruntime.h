#pragma once

#include "app/agentparts.h"

#include <memory>

namespace inventory {
class DeviceDatabase;
class MdbDeviceLoader;
} // namespace inventory
namespace notify {
class SmtpMailSender;
}
namespace probe {
class EchoTransport;
}

namespace app {

// The real loader, echo engine and mail sender an agent runs on, with or without its window. It
// outlives whatever it hands them to.
class AgentRuntime
{
public:
    AgentRuntime();
    ~AgentRuntime();

    // Builds the parts from the settings and the application folder. The remote end command ends
    // the program at once, wherever the cycle stands: no settings saved, nothing waited for.
    AgentParts build(inventory::DeviceDatabase &database, inventory::DeviceTable &table,
                     const QString &applicationFolder, const QString &mailPassword);
    // A mail login is configured (its password then has to come from somewhere).
    bool mailNeedsLogin() const { return m_mailNeedsLogin; }

private:
    std::unique_ptr<inventory::MdbDeviceLoader> m_loader;
    std::unique_ptr<probe::EchoTransport> m_echo;
    std::unique_ptr<notify::SmtpMailSender> m_mail;
    bool m_mailNeedsLogin = false;
};

} // namespace app
