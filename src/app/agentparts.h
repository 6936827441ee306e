#pragma once

#include "app/alertoptions.h"
#include "app/remotecontrol.h"

#include <QString>
#include <functional>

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

namespace app {

// The long-lived parts the main window works with. The start-up procedure builds the real ones;
// tests hand in doubles. All of them outlive the window.
struct AgentParts
{
    inventory::DeviceTable *table = nullptr;
    inventory::DeviceLoader *loader = nullptr;
    probe::EchoTransport *echo = nullptr;
    notify::MailSender *mail = nullptr;
    QString applicationFolder;
    quint16 remotePort = RemoteControl::DefaultPort;
    AlertOptions alerts;
    // Ends the program at once, wherever it stands (the remote end command).
    std::function<void()> endProgram;
};

} // namespace app
