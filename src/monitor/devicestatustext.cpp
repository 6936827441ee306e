/*
 * Turns a device's state into the text shown to users: one line for its status, and up to two
 * lines on who muted or acknowledged it. Both functions only read the state passed in, and both
 * show times in the local zone, to the minute, through the same helper.
 */
#include "monitor/devicestatustext.h"

#include "monitor/devicecsv.h"

#include <QStringList>

namespace monitor {

namespace {
QString localTime(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
} // namespace

QString deviceStatusText(const DeviceState &device, int failCycles)
{
    // A path break counts only while the device is silent; with any other status the text ignores
    // it.
    const bool unreachable = device.status == DeviceStatus::Silent && !device.pathBreak.isEmpty();
    QString text = unreachable ? QStringLiteral("Unreachable") : statusText(device.status);
    // With a failCycles of 3, two failures give "(2 of 3)"; the third drops the suffix, as does a
    // reported outage.
    if (device.status == DeviceStatus::Silent && !device.outageReported && failCycles > 1 &&
        device.failuresInRow < failCycles)
        text += QStringLiteral(" (%1 of %2)").arg(device.failuresInRow).arg(failCycles);
    if (unreachable)
        text += QStringLiteral(", ") + device.pathBreak;
    if (device.mute) {
        // An invalid end time stands for a mute without a fixed end.
        text += device.mute->until.isValid()
                    ? QStringLiteral(", muted until ") + localTime(device.mute->until)
                    : QStringLiteral(", muted until it answers");
    }
    if (device.acknowledgement)
        text += QStringLiteral(", acknowledged by ") + device.acknowledgement->by;
    return text;
}

QString deviceHoldText(const DeviceState &device)
{
    QStringList parts;
    if (device.mute) {
        QString part = QStringLiteral("Muted by %1 at %2, until %3")
                           .arg(device.mute->by, localTime(device.mute->at),
                                device.mute->until.isValid() ? localTime(device.mute->until)
                                                             : QStringLiteral("it answers"));
        // Appended after the formatting, so a percent sign in the comment stays as typed.
        if (!device.mute->comment.isEmpty())
            part += QStringLiteral(": ") + device.mute->comment;
        parts << part;
    }
    if (device.acknowledgement) {
        QString part = QStringLiteral("Acknowledged by %1 at %2")
                           .arg(device.acknowledgement->by, localTime(device.acknowledgement->at));
        if (!device.acknowledgement->comment.isEmpty())
            part += QStringLiteral(": ") + device.acknowledgement->comment;
        parts << part;
    }
    return parts.join(u'\n');
}

} // namespace monitor
