/*
 * Presents the device log to a view without copying it: rows are read from the log itself, and
 * m_shown says how many of them the view has been told of. Appended lines only widen the gap
 * between the log's count and m_shown; flush closes that gap in one insertion, and the single-shot
 * timer spaces the insertions out.
 */
#include "app/loglistmodel.h"

#include "probe/devicelog.h"

#include <QBrush>

namespace app {

LogListModel::LogListModel(const probe::DeviceLog &log, QObject *parent)
    : QAbstractListModel(parent), m_log(log)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(FlushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LogListModel::flush);
    connect(&log, &probe::DeviceLog::lineAppended, this, &LogListModel::onLineAppended);
    connect(&log, &probe::DeviceLog::cleared, this, &LogListModel::onCleared);
}

QColor LogListModel::failureColor()
{
    return QColor(0xc6, 0x28, 0x28);
}

int LogListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown || index.row() >= m_log.count())
        return {};
    const QString &line = m_log.lines().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return line;
    case Qt::ForegroundRole:
        // Failure lines in red, their text exactly as logged.
        if (line.startsWith(u"ER- "))
            return QBrush(failureColor());
        return {};
    default:
        return {};
    }
}

qsizetype LogListModel::pendingCount() const
{
    return m_log.count() - m_shown;
}

void LogListModel::onLineAppended()
{
    // A line after a quiet spell shows at once; those that follow within the interval wait for it.
    if (!m_timer.isActive())
        flush();
}

void LogListModel::onCleared()
{
    m_timer.stop();
    beginResetModel();
    m_shown = 0;
    endResetModel();
}

void LogListModel::flush()
{
    const int total = int(m_log.count());
    // Nothing came in during the interval: the timer stays off, so the next line shows at once.
    if (total <= m_shown) {
        m_timer.stop();
        return;
    }
    // With 10 rows shown and 14 lines logged, rows 10 to 13 are announced; m_shown may change only
    // between the begin and end calls.
    beginInsertRows(QModelIndex(), m_shown, total - 1);
    m_shown = total;
    endInsertRows();
    m_timer.start();
}

} // namespace app
