/*
 * Keeps the log lines in memory, copies each to the echo stream if there is one, then signals it.
 * Flushing is left to a queued call, and m_flushPending stops a burst from queuing one per line.
 */
#include "probe/devicelog.h"

#include <QMetaObject>

namespace probe {

DeviceLog::DeviceLog(QObject *parent) : QObject(parent) {}

DeviceLog::~DeviceLog()
{
    flushEcho();
}

void DeviceLog::setEchoStream(std::FILE *echo)
{
    // The old stream gets its buffered lines out before its pointer is dropped.
    flushEcho();
    m_echo = echo;
}

void DeviceLog::flushEcho()
{
    // Reset even without a stream, so a later append can queue a flush again.
    m_flushPending = false;
    if (m_echo)
        std::fflush(m_echo);
}

void DeviceLog::append(const QString &line)
{
    m_lines.append(line);
    if (m_echo) {
        // A name read from the database may hold line breaks; the record keeps one line per entry.
        QString oneLine = line;
        oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
        QByteArray bytes = oneLine.toLocal8Bit();
        bytes.append('\n');
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_echo);
        if (!m_flushPending) {
            m_flushPending = true;
            QMetaObject::invokeMethod(this, &DeviceLog::flushEcho, Qt::QueuedConnection);
        }
    }
    emit lineAppended(line);
}

void DeviceLog::clear()
{
    m_lines.clear();
    emit cleared();
}

} // namespace probe
