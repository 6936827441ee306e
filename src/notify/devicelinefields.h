#pragma once

#include <QString>

#include <optional>

namespace notify {

// The parts of a device line "XX- Date/Time: <date time>, IP: <address> (<name>/<machNo>),
// Time : <n> ms" as the sweep writes it, without any quoting. The address runs from the first
// ", IP: " to the first " (" after it; the machine number is the digits (a minus sign may lead)
// after the last '/' before the last "), Time : " of the line, since a name may hold '/' and ')'
// itself. Fields the line does not hold in their usual place (status, date and time, round trip)
// come out as they stand there.
struct DeviceLineFields
{
    QString status;   // "ER", "OK"
    QString dateTime; // as the log writes it, in the agent's locale
    QString address;
    QString name;
    QString machNo;
    QString roundTripMs;
};

// The fields of `line`, or nothing when the line has no address and machine number in this shape
// (an outage summary, the note of a merged report).
std::optional<DeviceLineFields> deviceLineFields(const QString &line);

} // namespace notify
