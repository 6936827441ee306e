#include "probe/devicelog.h"

namespace probe {

DeviceLog::DeviceLog(QObject *parent) : QObject(parent) {}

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
        std::fflush(m_echo);
    }
    emit lineAppended(line);
}

void DeviceLog::clear()
{
    m_lines.clear();
    emit cleared();
}

} // namespace probe
