#include "history/historywriter.h"

#include "history/historyworker.h"

#include "config/threadpriority.h"

#include <QSqlDatabase>

#include <atomic>

namespace history {

namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("telvar-history-writer-%1").arg(++counter);
}

} // namespace

HistoryWriter::HistoryWriter(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<history::SweepBatch>();
    qRegisterMetaType<QList<history::OpenOutage>>();
    qRegisterMetaType<QList<history::DeviceHours>>();
    qRegisterMetaType<QList<history::AnsweringSince>>();
    qRegisterMetaType<QList<history::DeviceHold>>();

    // Qt finds its SQL drivers by matching the plugin folder's file names against regular
    // expressions, which leaves the matching thread a thread-local JIT stack. With mingw's emulated
    // thread-locals the writer's thread would free that stack's storage before its destructor runs
    // at thread exit: a crash inside the thread's end, caught by the loader, with winpthreads' key
    // lock still held, on which the process then hangs at exit. The lookup is done here instead.
    QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
    m_thread.setObjectName(QStringLiteral("history"));
    m_worker = new HistoryWorker(nextConnectionName());
    m_worker->moveToThread(&m_thread);
    // Relayed on the writer's thread; receivers on other threads get them queued.
    connect(m_worker, &HistoryWorker::holdsRestored, this, &HistoryWriter::holdsRestored,
            Qt::DirectConnection);
    connect(m_worker, &HistoryWorker::restored, this, &HistoryWriter::restored, Qt::DirectConnection);
    connect(m_worker, &HistoryWorker::problem, this, &HistoryWriter::problem, Qt::DirectConnection);
    connect(m_worker, &HistoryWorker::written, this, &HistoryWriter::written, Qt::DirectConnection);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    // A big sweep's batch takes the writer a second of CPU or more; the sweeps come first.
    QMetaObject::invokeMethod(m_worker, &config::lowerCurrentThreadPriority, Qt::QueuedConnection);
}

HistoryWriter::~HistoryWriter()
{
    // Queued behind the batches already submitted, so that those are written first; their
    // written() and problem() still come (the writer is whole until this returns).
    HistoryWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->stop();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void HistoryWriter::start(const QString &path, int keepDays)
{
    if (m_started)
        return;
    m_started = true;
    HistoryWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, path, keepDays] { worker->open(path, keepDays); }, Qt::QueuedConnection);
}

void HistoryWriter::submit(const SweepBatch &batch)
{
    HistoryWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, batch] { worker->write(batch); }, Qt::QueuedConnection);
}

void HistoryWriter::submit(std::function<SweepBatch()> make)
{
    HistoryWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, make = std::move(make)] { worker->write(make()); }, Qt::QueuedConnection);
}

} // namespace history
