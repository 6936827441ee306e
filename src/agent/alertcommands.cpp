/*
 * Answers one control request against the device states. A listing is put together from the states
 * and returned at once; the other verbs first collect the keys that match the address and machine
 * number of the request, then change those devices one after the other. The result carries a line
 * for each changed device, or an error when nothing matched or nothing changed.
 */
#include "agent/alertcommands.h"

#include "monitor/devicestates.h"

namespace agent {

namespace {

QString deviceText(const monitor::DeviceState &state)
{
    return state.key.address + u'/' + QString::number(state.key.machNo) + QStringLiteral(" (") + state.name +
           u')';
}

// The time is turned into local time for the reader; an empty comment leaves out the colon as
// well.
QString holdText(const QString &what, const QDateTime &at, const QString &by, const QString &comment)
{
    QString text =
        what + QStringLiteral(" by ") + by + QStringLiteral(" at ") + at.toLocalTime().toString(Qt::ISODate);
    if (!comment.isEmpty())
        text += QStringLiteral(": ") + comment;
    return text;
}

} // namespace

AlertCommandResult applyAlertCommand(monitor::DeviceStates &states, const ControlRequest &request,
                                     const QString &who, const QDateTime &now)
{
    AlertCommandResult result;
    if (request.verb == ControlRequest::Verb::ListMuted) {
        // Mutes that have run out by now are ended first, so the listing does not show them.
        states.expireMutes(now);
        for (const monitor::DeviceState &state : states.devices()) {
            if (state.mute) {
                // A mute without a valid end time has no fixed end, so the text names the event
                // that ends it.
                const QString until = state.mute->until.isValid()
                                          ? state.mute->until.toLocalTime().toString(Qt::ISODate)
                                          : QStringLiteral("it answers");
                result.lines << deviceText(state) + QStringLiteral(": muted until ") + until +
                                    QStringLiteral(", ") +
                                    holdText(QStringLiteral("set"), state.mute->at, state.mute->by,
                                             state.mute->comment);
            }
            // Not an alternative to the mute: a device that is both muted and acknowledged gets
            // two lines.
            if (state.acknowledgement) {
                result.lines << deviceText(state) + QStringLiteral(": ") +
                                    holdText(QStringLiteral("acknowledged"), state.acknowledgement->at,
                                             state.acknowledgement->by, state.acknowledgement->comment);
            }
        }
        // A listing succeeds even when it has no lines.
        result.ok = true;
        return result;
    }

    // The keys are gathered before anything is changed, so the changes do not happen while the
    // device list is being walked.
    QList<monitor::DeviceKey> keys;
    for (const monitor::DeviceState &state : states.devices()) {
        if (state.key.address == request.address && (!request.machNo || state.key.machNo == *request.machNo))
            keys.append(state.key);
    }
    if (keys.isEmpty()) {
        result.error = QStringLiteral("no device of the table has this address");
        return result;
    }
    for (const monitor::DeviceKey &key : std::as_const(keys)) {
        const monitor::DeviceState *state = states.find(key);
        bool done = false;
        switch (request.verb) {
        case ControlRequest::Verb::Mute: {
            monitor::DeviceMute mute;
            // With 5400 seconds a mute set at 10:00 ends at 11:30; without seconds the end stays
            // invalid, which means until the device answers.
            if (request.seconds)
                mute.until = now.addSecs(*request.seconds);
            mute.at = now;
            mute.by = who;
            mute.comment = request.comment;
            done = states.setMute(key, mute);
            if (done)
                result.lines << deviceText(*state) + QStringLiteral(": muted");
            break;
        }
        case ControlRequest::Verb::Unmute:
            done = states.clearMute(key);
            if (done)
                result.lines << deviceText(*state) + QStringLiteral(": not muted");
            break;
        case ControlRequest::Verb::Acknowledge:
            done = states.acknowledge(key, monitor::DeviceAcknowledgement{now, who, request.comment});
            if (done)
                result.lines << deviceText(*state) + QStringLiteral(": acknowledged");
            break;
        case ControlRequest::Verb::ListMuted:
            break;
        }
        // One changed device is enough: if one of two devices at the address is silent, an
        // acknowledgement succeeds with a single line.
        result.ok = result.ok || done;
    }
    if (!result.ok)
        result.error = request.verb == ControlRequest::Verb::Acknowledge
                           ? QStringLiteral("no device at this address is silent")
                           : QStringLiteral("no device could be changed");
    return result;
}

} // namespace agent
