#pragma once

#include <QObject>
#include <QTimer>

namespace agent {

// A service has no console: its standard output and standard error (the device lines, the
// "error N" lines) go to agent.log in its data folder instead. A device line per device and cycle
// adds up, so once the file passes a limit it becomes agent.1.log (replacing the one before) and
// a new one begins.
class ServiceLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DefaultLimit = 32 * 1024 * 1024;

    explicit ServiceLog(const QString &folder, qint64 limit = DefaultLimit, QObject *parent = nullptr);

    // Sends standard output and standard error to the log; false with `error` set when the file
    // cannot be opened.
    bool open(QString *error);
    // Starts the next file when this one has passed the limit.
    void rotateIfFull();

    QString path() const;

private:
    bool redirect(QString *error);

    QString m_folder;
    qint64 m_limit;
    QTimer m_check;
};

} // namespace agent
