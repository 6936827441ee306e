#pragma once

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// A message as Python's email package reads it (tests/notify/read_mime.py): an independent
// parser, so that a fault in our composer cannot hide behind a matching fault in our reader.
// `error` is set when the reader could not run or said nothing readable.
inline QJsonObject readMime(const QByteArray &message, QString *error)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QDir(qEnvironmentVariable("TELVAR_SOURCE_DIR"))
                      .filePath(QStringLiteral("tests/notify/read_mime.py"))});
    if (!python.waitForStarted(10000)) {
        *error = QStringLiteral("python3 did not start: ") + python.errorString();
        return {};
    }
    python.write(message);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = QStringLiteral("read_mime.py failed: ") + QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(python.readAllStandardOutput(), &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("read_mime.py said no JSON: ") + parseError.errorString();
        return {};
    }
    return document.object();
}
