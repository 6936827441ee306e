#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace monitor {

// What a scan cycle reads from the window each time it needs it: the controls stay the owners of
// these settings, so a change by the user is seen by the next read.
struct CycleInputs
{
    std::function<QString()> scanIntervalText;   // text of the scan interval box, in seconds
    std::function<QString()> resendIntervalText; // text of the resend interval box, in minutes
    std::function<int()> notificationMode;       // 0: every failure line is mailed; 1: resend filter
    std::function<QString()> emailAccount;       // sender address of the notification mails
    std::function<QStringList()> recipients;     // one message per address, in list order
};

} // namespace monitor
