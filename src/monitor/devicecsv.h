#pragma once

#include "monitor/devicestate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace monitor {

// The device list as a spreadsheet reads it: RFC 4180 (CRLF line ends, fields holding quotes,
// commas or line breaks quoted, quotes doubled), UTF-8, one header row, then one row per device.
// Times are ISO 8601 with their UTC offset so that a sheet opened elsewhere means the same moment.
QByteArray devicesCsv(const std::vector<DeviceState> &devices, const QDateTime &now);

// Writes devicesCsv() to `path` atomically: a reader sees the old file or the whole new one.
// On failure returns false and sets `error` (text for the user) and `errorNumber` (the error
// box's number).
bool writeDevicesCsv(const QString &path, const std::vector<DeviceState> &devices, const QDateTime &now,
                     QString *error, int *errorNumber = nullptr);

// The words the window and the file use for a status.
QString statusText(DeviceStatus status);

} // namespace monitor
