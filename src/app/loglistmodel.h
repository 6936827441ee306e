#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QTimer>

namespace probe {
class DeviceLog;
}

namespace app {

// The device log as the window's list shows it: the rows are the log's own lines, so a big log
// is not held a second time as list items. A sweep appends a line for every reply it gets, often
// thousands a second; announcing each one would make the view lay out its rows for every line, so
// new lines are announced in batches instead, at most one batch per FlushIntervalMs (a line after
// a quiet spell at once); clearing the log drops what is still waiting.
class LogListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 25;
    // The text colour of "ER- " lines.
    static QColor failureColor();

    explicit LogListModel(const probe::DeviceLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Shows the waiting lines now.
    void flush();
    qsizetype pendingCount() const;

private:
    void onLineAppended();
    void onCleared();

    const probe::DeviceLog &m_log;
    int m_shown = 0;
    QTimer m_timer;
};

} // namespace app
