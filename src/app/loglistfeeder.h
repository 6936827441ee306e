#pragma once

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QListWidget;

namespace probe {
class DeviceLog;
}

namespace app {

// Shows the device log in the window's list. A sweep appends a line for every reply it gets, often
// thousands a second; handing each one to the list would make the view lay out all its rows again
// for every line, so a line costs more the longer the log already is. Lines are passed on in
// batches instead, at most one batch per FlushIntervalMs (a line after a quiet spell at once), in
// the order the log has them; clearing the log drops what is still waiting.
class LogListFeeder : public QObject
{
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 25;
    // The text colour of "ER- " lines.
    static QColor failureColor();

    LogListFeeder(probe::DeviceLog &log, QListWidget &list, QObject *parent = nullptr);

    // Hands the waiting lines to the list now.
    void flush();
    qsizetype pendingCount() const { return m_pending.size(); }

signals:
    // After each batch: the number of rows the list holds.
    void shown(int rows);

private:
    void onLineAppended(const QString &line);
    void onCleared();

    QListWidget &m_list;
    QStringList m_pending;
    QTimer m_timer;
};

} // namespace app
