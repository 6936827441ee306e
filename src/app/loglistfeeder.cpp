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
    if (!m_timer.isActive())
        m_timer.start();
}

void LogListFeeder::onCleared()
{
    m_timer.stop();
    m_pending.clear();
    m_list.clear();
}

void LogListFeeder::flush()
{
    m_timer.stop();
    if (m_pending.isEmpty())
        return;
    m_list.addItems(m_pending);
    m_pending.clear();
    emit shown(m_list.count());
}

} // namespace app
