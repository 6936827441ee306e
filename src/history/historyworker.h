#pragma once

#include "history/historytypes.h"

#include <QObject>
#include <QSet>

#include <memory>

class QTimer;

namespace history {

class HistoryStore;

// HistoryWriter's half on its thread: owns the store, so the SQLite connection is made, used and
// removed on that thread only. Calls arrive as queued events and run in the order they were made.
class HistoryWorker : public QObject
{
    Q_OBJECT
public:
    explicit HistoryWorker(const QString &connectionName);
    ~HistoryWorker() override;

    void open(const QString &path, int keepDays);
    void write(const history::SweepBatch &batch);
    // Closes the file; further batches are dropped.
    void stop();

signals:
    void restored(const QList<history::OpenOutage> &open, const QList<history::DeviceHours> &recent,
                  const QList<history::AnsweringSince> &answering);
    void holdsRestored(const QList<history::DeviceHold> &holds);
    void problem(int number, const QString &text);
    void written(qint64 microseconds);

private:
    void prune();
    // Reports a problem the first time one of its kind occurs; the history stops when `stops`.
    void report(int number, const QString &text, bool stops);

    QString m_connectionName;
    QString m_path;
    std::unique_ptr<HistoryStore> m_store;
    QTimer *m_pruneTimer = nullptr;
    int m_keepDays = 0;
    bool m_writing = false;
    QSet<int> m_reported;
};

} // namespace history
