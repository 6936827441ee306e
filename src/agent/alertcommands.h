#pragma once

#include "agent/controlrequest.h"

#include <QDateTime>
#include <QStringList>

namespace monitor {
class DeviceStates;
}

namespace agent {

// Carries out a request of the alert control socket on the device states.
struct AlertCommandResult
{
    bool ok = false;
    QStringList lines; // what the requester is shown
    QString error;
};

// `who` is the requester as the socket's peer credentials name it, never as the request says.
// A selector without a machine number takes every device at the address; a request that fits no
// device of the table (or, for an acknowledgement, no silent one) is refused.
AlertCommandResult applyAlertCommand(monitor::DeviceStates &states, const ControlRequest &request,
                                     const QString &who, const QDateTime &now);

} // namespace agent
