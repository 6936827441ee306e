/*
 * Renders the device list as CSV in memory and saves it as a file. devicesCsv() needs nothing but
 * the states and the time, and writeDevicesCsv() opens the target first, renders second and
 * replaces the old file last. A failure on the way leaves through one lambda that fills the
 * caller's error fields and drops the unfinished file.
 */
#include "monitor/devicecsv.h"

#include "config/csvrow.h"
#include "config/fileerror.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace monitor {

namespace {

QString isoTime(const QDateTime &at)
{
    // A device not probed yet has no such moment; its cell stays empty.
    if (!at.isValid())
        return QString();
    // With the offset, so the moment is unambiguous; UTC stamps are shown in local time.
    return at.toLocalTime().toOffsetFromUtc(at.toLocalTime().offsetFromUtc()).toString(Qt::ISODate);
}

// The comments of a device's mute and acknowledgement, in that order.
QString holdComment(const DeviceState &device)
{
    // Empty comments are left out before joining, so no stray " / " appears when one of the two is
    // missing.
    QStringList comments;
    if (device.mute && !device.mute->comment.isEmpty())
        comments << device.mute->comment;
    if (device.acknowledgement && !device.acknowledgement->comment.isEmpty())
        comments << device.acknowledgement->comment;
    return comments.join(QStringLiteral(" / "));
}

} // namespace

QString statusText(DeviceStatus status)
{
    // Without a default label a compiler can warn when a status is added and not handled here.
    switch (status) {
    case DeviceStatus::Answering:
        return QStringLiteral("Answering");
    case DeviceStatus::Silent:
        return QStringLiteral("Silent");
    case DeviceStatus::Unknown:
        break;
    }
    return QStringLiteral("Not probed yet");
}

QByteArray devicesCsv(const std::vector<DeviceState> &devices, const QDateTime &now)
{
    QByteArray out;
    // An estimate to avoid regrowth, not a limit: 100 devices reserve 9728 bytes, and longer rows
    // still fit.
    out.reserve(qsizetype(devices.size()) * 96 + 128);
    // The header and the row below list the same 14 columns in the same order; a new column has to
    // go into both at the same place.
    config::appendCsvRow(out,
                         {QStringLiteral("Status"), QStringLiteral("Name"), QStringLiteral("Address"),
                          QStringLiteral("MachNo"), QStringLiteral("Since"), QStringLiteral("Last RTT ms"),
                          QStringLiteral("Last answer"), QStringLiteral("Availability 24h %"),
                          QStringLiteral("Muted until"), QStringLiteral("Muted by"),
                          QStringLiteral("Muted at"), QStringLiteral("Acknowledged by"),
                          QStringLiteral("Acknowledged at"), QStringLiteral("Comment")});
    for (const DeviceState &device : devices) {
        // Without echoes in the last 24 hours the cell stays empty rather than showing 0.0, which
        // would read as a full outage.
        const std::optional<double> availability = device.availability24h(now);
        config::appendCsvRow(
            out,
            {statusText(device.status), device.name, device.key.address, QString::number(device.key.machNo),
             isoTime(device.since),
             device.lastRoundTripMs ? QString::number(*device.lastRoundTripMs) : QString(),
             isoTime(device.lastAnswer), availability ? QString::number(*availability, 'f', 1) : QString(),
             !device.mute                   ? QString()
             : device.mute->until.isValid() ? isoTime(device.mute->until)
                                            : QStringLiteral("until it answers"),
             device.mute ? device.mute->by : QString(), device.mute ? isoTime(device.mute->at) : QString(),
             device.acknowledgement ? device.acknowledgement->by : QString(),
             device.acknowledgement ? isoTime(device.acknowledgement->at) : QString(), holdComment(device)});
    }
    return out;
}

bool writeDevicesCsv(const QString &path, const std::vector<DeviceState> &devices, const QDateTime &now,
                     QString *error, int *errorNumber)
{
    // QSaveFile writes to a temporary file beside the target; the target is replaced by commit().
    QSaveFile file(path);
    // The error text is read before the writing is cancelled, while it still describes the
    // failure. Both output pointers may be null.
    const auto fail = [&](const config::FileError &kind) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        if (errorNumber)
            *errorNumber = kind.number;
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) {
        // The folder is looked at after a failed open, just to choose the error: a missing folder
        // is told apart from a refused file.
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
            return fail(config::FileError::pathNotFound());
        return fail(file.error() == QFileDevice::PermissionsError || file.error() == QFileDevice::OpenError
                        ? config::FileError::permissionDenied()
                        : config::FileError::accessError());
    }
    const QByteArray data = devicesCsv(devices, now);
    // A short write counts as a failure, just like the -1 of a write error.
    if (file.write(data) != data.size())
        return fail(config::FileError::deviceIoError());
    // Until here the old file is untouched. The replacing itself can fail too, so the result
    // decides about success.
    if (!file.commit())
        return fail(config::FileError::accessError());
    return true;
}

} // namespace monitor
