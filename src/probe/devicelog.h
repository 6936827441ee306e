#pragma once

#include <QObject>
#include <QStringList>

#include <cstdio>

namespace probe {

// The device log: one line per probed device, in the order the sweeps append them. The window's
// list shows it through the signals; every appended line is also written to a stream (standard
// output unless told otherwise) and flushed at once, so a headless run keeps a record.
class DeviceLog : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLog(QObject *parent = nullptr);

    // Where the copy of every appended line goes (standard output by default); nullptr writes
    // nowhere. Not owned.
    void setEchoStream(std::FILE *echo) { m_echo = echo; }

    void append(const QString &line);
    void clear();
    const QStringList &lines() const { return m_lines; }
    qsizetype count() const { return m_lines.size(); }

signals:
    void lineAppended(const QString &line);
    void cleared();

private:
    QStringList m_lines;
    std::FILE *m_echo = stdout;
};

} // namespace probe
