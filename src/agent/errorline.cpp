/*
 * Writes single UTF-8 lines to standard error; the numbered form is built first and passed to
 * writeNoteLine.
 */
#include "agent/errorline.h"

#include <cstdio>

namespace agent {

void writeErrorLine(int number, const QString &text)
{
    writeNoteLine(QStringLiteral("error %1: %2").arg(number).arg(text));
}

void writeNoteLine(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace agent
