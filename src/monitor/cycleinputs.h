#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace monitor {

// What a scan cycle reads from the front end each time it is needed: the front end stays the
// owner of these settings, so a change by the user is seen by the next read.
struct CycleInputs
{
    std::function<QString()> scanIntervalText; // the scan interval as text, in seconds, read as a cycle ends
    std::function<QString()> resendIntervalText; // the resend interval as text, in minutes
    std::function<int()> notificationMode;       // 0: every failure line is mailed; 1: resend filter
    std::function<QString()> emailAccount;       // sender address of the notification mails
    std::function<QStringList()> recipients;     // one message per address, in list order
};

} // namespace monitor
