#pragma once

// Runs Prometheus's own promtool, the peer that has the last word on what the exposition means.
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace promtool {

struct Result
{
    bool ran = false;
    int exitCode = -1;
    QByteArray output; // standard output and error together
};

inline QString path()
{
    return QStandardPaths::findExecutable(QStringLiteral("promtool"));
}

inline Result run(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    Result result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path(), arguments);
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

// `promtool check metrics` reads the exposition from standard input: exit 0 = parsed and lint-clean.
inline Result checkMetrics(const QByteArray &exposition)
{
    return run({QStringLiteral("check"), QStringLiteral("metrics")}, exposition);
}

} // namespace promtool
