/*
 * Checks the rough shape of a mail address by splitting it at the "@".
 */
#include "config/emailaddress.h"

#include <QStringList>

namespace config {

bool isValidEmailAddress(const QString &text)
{
    if (!text.contains(QLatin1Char('@')))
        return false;
    const QStringList parts = text.split(QLatin1Char('@'));
    // Two signs give three parts and are refused.
    if (parts.size() != 2)
        return false;
    return parts.at(1).contains(QLatin1Char('.'));
}

} // namespace config
