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

void LogListFeeder::flush()
{
    if (m_pending.isEmpty()) {
        m_timer.stop();
        return;
    }
    m_list.addItems(m_pending);
    m_pending.clear();
    m_timer.start();
    emit shown(m_list.count());
}

} // namespace app
