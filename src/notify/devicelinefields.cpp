/*
 * Splits the log line of a device back into its fields by finding the fixed separators between
 * them. The address is sought from the front, the machine number and the time from the back, so a
 * name may itself hold slashes or brackets. A line that lacks a required separator, or whose
 * machine number is not made of digits, gives no fields at all.
 */
#include "notify/devicelinefields.h"

namespace notify {

std::optional<DeviceLineFields> deviceLineFields(const QString &line)
{
    static const QString ipField = QStringLiteral(", IP: ");
    static const QString nameOpen = QStringLiteral(" (");
    static const QString timeField = QStringLiteral("), Time : ");
    static const QString dateField = QStringLiteral("- Date/Time: ");
    static const QString msUnit = QStringLiteral(" ms");

    const qsizetype ip = line.indexOf(ipField);
    if (ip < 0)
        return std::nullopt;
    const qsizetype addressStart = ip + ipField.size();
    const qsizetype addressEnd = line.indexOf(nameOpen, addressStart);
    const qsizetype time = line.lastIndexOf(timeField);
    if (addressEnd < 0 || time < addressEnd)
        return std::nullopt;
    // The last slash before the closing bracket ends the name: " (Gate 1/2/15), Time : " gives the
    // name "Gate 1/2" and the number 15.
    const qsizetype slash = line.lastIndexOf(u'/', time - 1);
    if (slash < addressEnd)
        return std::nullopt;
    const QString machNo = line.mid(slash + 1, time - slash - 1);
    // Machine numbers are 16-bit signed values, so a minus sign may lead.
    const QStringView digits = QStringView(machNo).mid(machNo.startsWith(u'-') ? 1 : 0);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }

    DeviceLineFields fields;
    fields.address = line.mid(addressStart, addressEnd - addressStart);
    fields.name = line.mid(addressEnd + nameOpen.size(), slash - addressEnd - nameOpen.size());
    fields.machNo = machNo;
    const QString head = line.left(ip);
    const qsizetype date = head.indexOf(dateField);
    // Without the date marker the whole head counts as date and time, and the status stays empty.
    if (date >= 0) {
        fields.status = head.left(date);
        fields.dateTime = head.mid(date + dateField.size());
    } else {
        fields.dateTime = head;
    }
    fields.roundTripMs = line.mid(time + timeField.size());
    if (fields.roundTripMs.endsWith(msUnit))
        fields.roundTripMs.chop(msUnit.size());
    return fields;
}

} // namespace notify
