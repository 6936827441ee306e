#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

// Another process on the history file: the sqlite3 command-line shell holding a write lock
// (BEGIN EXCLUSIVE) until release() or destruction, which ends it and rolls back.
class SqlitePeer
{
public:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("sqlite3")); }

    // True once the peer holds the lock.
    bool lock(const QString &path)
    {
        m_process.setProgram(program());
        m_process.setArguments({path});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        m_process.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        QByteArray output;
        while (!output.contains("held")) {
            if (!m_process.waitForReadyRead(10000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        return true;
    }

    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    ~SqlitePeer() { release(); }

private:
    QProcess m_process;
};
