/*
 * Holds two fixed names: the application title and a section name.
 */
#pragma once

#include <QString>

namespace config {

inline QString applicationTitle()
{
    return QStringLiteral("TelvarDeviceMonitoring");
}
inline QString optionsSection()
{
    return QStringLiteral("Options");
}

} // namespace config
