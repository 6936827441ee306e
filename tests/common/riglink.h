#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace riglink {

// Cuts ("down") or mends ("up") link `site` of scripts/outage-rig.sh, from inside the rig; site 0
// is the agent's own link. False outside the rig or when the switch failed.
inline bool set(const QString &state, int site)
{
    const QStringList command = qEnvironmentVariable("RIG_LINK").split(u' ', Qt::SkipEmptyParts);
    if (command.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(command.first(), command.mid(1) << state << QString::number(site));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace riglink
