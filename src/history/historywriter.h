#pragma once

#include "history/historytypes.h"

#include <QObject>
#include <QThread>

#include <functional>

namespace history {

class HistoryWorker;

// Writes the sweeps to the history file on a thread of its own, so that a slow disk never holds
// up a sweep. The signals are emitted on that thread; connect them with a receiver, which then
// gets them queued on its own thread.
//
// A file that cannot be used (locked, read-only, full disk, newer format, ...) is reported once
// through problem(), and the batches after that are dropped: monitoring goes on without history.
// Each kind of problem is reported at most once per writer.
class HistoryWriter : public QObject
{
    Q_OBJECT
public:
    explicit HistoryWriter(QObject *parent = nullptr);
    // Writes the batches already submitted (their signals are still emitted), closes the file and
    // stops the thread.
    ~HistoryWriter() override;

    // Opens the file on the writer's thread, removes entries older than keepDays days (none when
    // keepDays < 1), does that again once a day, and emits restored(). Only the first call counts.
    void start(const QString &path, int keepDays);
    // Queues the batch for writing and returns at once. Batches before start() are dropped.
    void submit(const history::SweepBatch &batch);
    // The same for a batch that `make` puts together on the writer's thread (in the order of
    // submission, like the batches above): a large sweep's then costs the caller's thread nothing.
    // `make` must only read what no one changes any more.
    void submit(std::function<history::SweepBatch()> make);

signals:
    // Once after start(): the outages still open and every device's hours of the last 24 hours;
    // both empty when the file could not be opened.
    void restored(const QList<history::OpenOutage> &open, const QList<history::DeviceHours> &recent,
                  const QList<history::AnsweringSince> &answering);
    // Just before restored(), when the file could be read: the mutes and acknowledgements in force.
    void holdsRestored(const QList<history::DeviceHold> &holds);
    // Something the user must see (number and text for the error box).
    void problem(int number, const QString &text);
    // A batch was written; the time it took on the writer's thread.
    void written(qint64 microseconds);

private:
    QThread m_thread;
    HistoryWorker *m_worker = nullptr;
    bool m_started = false;
};

} // namespace history
