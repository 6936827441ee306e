#pragma once

#include "agent/alertoptions.h"
#include "agent/remotecontrol.h"

#include <QString>

namespace inventory {
class DeviceLoader;
struct DeviceTable;
} // namespace inventory
namespace probe {
class EchoTransport;
}
namespace notify {
class MailSender;
}

namespace agent {

// The long-lived parts the agent core works with. The start-up builds the real ones; tests hand
// in doubles. All of them outlive the core.
struct AgentParts
{
    inventory::DeviceTable *table = nullptr;
    inventory::DeviceLoader *loader = nullptr;
    probe::EchoTransport *echo = nullptr;
    notify::MailSender *mail = nullptr;
    QString applicationFolder;
    // Where the agent keeps the files it writes for itself (history, outbox).
    QString dataFolder;
    quint16 remotePort = RemoteControl::DefaultPort;
    AlertOptions alerts;
};

} // namespace agent
