#pragma once

#include "agent/agentparts.h"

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

namespace agent {

// The real loader, echo engine and mail sender an agent runs on, whatever its front end. It
// outlives whatever it hands them to.
class AgentRuntime
{
public:
    enum class Use {
        Agent, // the echoes on a thread of their own, mail with the outbox
        Check, // one sweep and no mail: the plain engine on the caller's thread
    };

    AgentRuntime();
    ~AgentRuntime();

    // Builds the parts from the settings, the application folder and the data folder. For
    // Use::Check the parts have no mail sender.
    AgentParts build(Use use, inventory::DeviceDatabase &database, inventory::DeviceTable &table,
                     const QString &applicationFolder, const QString &dataFolder,
                     const QString &mailPassword);
    // A mail login is configured (its password then has to come from somewhere).
    bool mailNeedsLogin() const { return m_mailNeedsLogin; }

private:
    std::unique_ptr<inventory::MdbDeviceLoader> m_loader;
    std::unique_ptr<probe::EchoTransport> m_echo;
    std::unique_ptr<notify::SmtpMailSender> m_mail;
    bool m_mailNeedsLogin = false;
};

} // namespace agent
