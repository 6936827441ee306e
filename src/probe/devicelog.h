#pragma once

#include <QObject>
#include <QStringList>

#include <cstdio>

namespace probe {

// The device log: one line per probed device, in the order the sweeps append them. The window's
// list shows it through the signals; every appended line is also written to a stream (standard
// output unless told otherwise), so a headless run keeps a record. The stream is flushed once the
// burst of lines that the current turn of the event loop appends is over (a sweep appends
// thousands in one turn; a flush each would cost a write each), when the stream is changed and
// when the log is destroyed.
class DeviceLog : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLog(QObject *parent = nullptr);
    ~DeviceLog() override;

    // Where the copy of every appended line goes (standard output by default); nullptr writes
    // nowhere. Not owned.
    void setEchoStream(std::FILE *echo);

    void append(const QString &line);
    void clear();
    const QStringList &lines() const { return m_lines; }
    qsizetype count() const { return m_lines.size(); }

signals:
    void lineAppended(const QString &line);
    void cleared();

private:
    void flushEcho();

    QStringList m_lines;
    std::FILE *m_echo = stdout;
    bool m_flushPending = false;
};

} // namespace probe
