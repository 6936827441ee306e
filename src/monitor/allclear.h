#pragma once

#include "monitor/devicestate.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

namespace monitor {

// A device that answers again after an outage that was reported by mail.
struct Recovery
{
    DeviceKey key;
    QString line;          // its "OK- " line of the sweep that saw it answer
    QDateTime silentSince; // when the outage began
    QDateTime answeredAt;  // when that answer came
};

QString allClearSubject();

// "1 d 2 h 3 min 4 s", leading zero units left out; "0 s" for nothing.
QString outageLength(qint64 seconds);

// Each device's "OK- " line followed by the line saying since when it had been silent and for how
// long, each ending with CR LF, in the order given.
QString allClearBody(const QList<Recovery> &recoveries, const QLocale &locale);

} // namespace monitor
