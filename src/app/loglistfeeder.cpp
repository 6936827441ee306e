#include "app/loglistfeeder.h"

#include "probe/devicelog.h"

#include <QListWidget>

namespace app {

LogListFeeder::LogListFeeder(probe::DeviceLog &log, QListWidget &list, QObject *parent)
    : QObject(parent), m_list(list)
{
    // Every row is one line of text: the view need not measure each row to lay them out.
    m_list.setUniformItemSizes(true);
    m_timer.setSingleShot(true);
    m_timer.setInterval(FlushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LogListFeeder::flush);
    connect(&log, &probe::DeviceLog::lineAppended, this, &LogListFeeder::onLineAppended);
    connect(&log, &probe::DeviceLog::cleared, this, &LogListFeeder::onCleared);
}

void LogListFeeder::onLineAppended(const QString &line)
{
    m_pending.append(line);
    // A line after a quiet spell shows at once; those that follow within the interval wait for it.
    if (!m_timer.isActive())
        flush();
}

void LogListFeeder::onCleared()
{
    m_timer.stop();
    m_pending.clear();
    m_list.clear();
}

QColor LogListFeeder::failureColor()
{
    return QColor(0xc6, 0x28, 0x28);
}

void LogListFeeder::flush()
{
    if (m_pending.isEmpty()) {
        m_timer.stop();
        return;
    }
    // Added in one batch; then failure lines are coloured red, their text exactly as logged.
    const int first = m_list.count();
    m_list.addItems(m_pending);
    static const QString failure = QStringLiteral("ER- ");
    for (int i = 0; i < m_pending.size(); ++i)
        if (m_pending.at(i).startsWith(failure))
            m_list.item(first + i)->setForeground(failureColor());
    m_pending.clear();
    m_timer.start();
    emit shown(m_list.count());
}

} // namespace app
