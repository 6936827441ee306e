/*
 * Runs the history file's life on one thread: opening creates the store, prunes it, reads back
 * what it holds and emits that, after which batches and a daily prune follow. m_writing is the
 * switch they share: it goes on once the file is open, and a failed prune, read or write turns it
 * off through report(). While the store exists nothing turns it on again, so later batches return
 * at once.
 */
#include "history/historyworker.h"

#include "history/historystore.h"
#include "history/problemreport.h"

#include <QElapsedTimer>
#include <QTimer>

namespace history {

namespace {

constexpr int PruneIntervalMs = 24 * 60 * 60 * 1000;
constexpr qint64 RecentSeconds = 24 * 60 * 60;

} // namespace

HistoryWorker::HistoryWorker(const QString &connectionName) : m_connectionName(connectionName) {}

HistoryWorker::~HistoryWorker()
{
    stop();
}

void HistoryWorker::open(const QString &path, int keepDays)
{
    // A store whose open failed stays in place too, so a second call does not retry it.
    if (m_store)
        return;
    m_path = path;
    m_keepDays = keepDays;
    m_store = std::make_unique<HistoryStore>(m_connectionName);
    const OpenResult result = m_store->open(path);
    // A problem can come with ok true: a damaged file was replaced by a new one. That is reported,
    // but writing goes on.
    if (result.problem != OpenResult::None) {
        const ProblemReport report = ProblemReport::afterOpen(result, path);
        this->report(report.number, report.text, !result.ok);
    }
    if (!result.ok) {
        // The owner waits for this to seed its figures; with no file there is nothing to seed.
        emit restored({}, {}, {});
        return;
    }
    m_writing = true;
    // Runs before the reads so that expired rows are not restored. If it fails, m_writing is off
    // and the reads are skipped.
    prune();
    QList<OpenOutage> open;
    QList<DeviceHours> recent;
    QList<AnsweringSince> answering;
    QList<DeviceHold> holds;
    if (m_writing) {
        holds = m_store->holds();
        // A read that succeeds resets lastProblem() to None, so each one runs only if the one
        // before it worked; otherwise the first failure would be lost.
        if (m_store->lastProblem() == OpenResult::None)
            open = m_store->openOutages();
        if (m_store->lastProblem() == OpenResult::None)
            answering = m_store->answeringSince();
        if (m_store->lastProblem() == OpenResult::None)
            recent = m_store->hoursSince(QDateTime::currentDateTimeUtc().addSecs(-RecentSeconds));
        if (m_store->lastProblem() != OpenResult::None) {
            const ProblemReport report =
                ProblemReport::afterWrite(m_store->lastProblem(), m_store->lastMessage(), m_path);
            this->report(report.number, report.text, true);
        }
    }
    if (!holds.isEmpty())
        emit holdsRestored(holds);
    emit restored(open, recent, answering);
    if (m_writing && m_keepDays > 0) {
        m_pruneTimer = new QTimer(this);
        m_pruneTimer->setInterval(PruneIntervalMs);
        connect(m_pruneTimer, &QTimer::timeout, this, &HistoryWorker::prune);
        m_pruneTimer->start();
    }
}

void HistoryWorker::write(const SweepBatch &batch)
{
    if (!m_writing)
        return;
    QElapsedTimer timer;
    timer.start();
    if (!m_store->write(batch)) {
        const ProblemReport report =
            ProblemReport::afterWrite(m_store->lastProblem(), m_store->lastMessage(), m_path);
        this->report(report.number, report.text, true);
        return;
    }
    // Nanoseconds to whole microseconds: 2,500,999 becomes 2500.
    emit written(timer.nsecsElapsed() / 1000);
}

void HistoryWorker::prune()
{
    if (!m_writing || m_keepDays <= 0)
        return;
    if (!m_store->prune(QDateTime::currentDateTimeUtc().addDays(-m_keepDays))) {
        // Removing rows needs the same room and lock as adding them; the writes would fail next.
        const ProblemReport report =
            ProblemReport::afterWrite(m_store->lastProblem(), m_store->lastMessage(), m_path);
        this->report(report.number, report.text, true);
    }
}

void HistoryWorker::report(int number, const QString &text, bool stops)
{
    // Comes before the check for repeats, so a problem already reported still stops the writing.
    if (stops)
        m_writing = false;
    if (m_reported.contains(number))
        return;
    m_reported.insert(number);
    emit problem(number, text);
}

void HistoryWorker::stop()
{
    // Cleared first because write() and prune() use m_store without a null check. A second call,
    // as from the destructor after stop(), finds nothing left to do.
    m_writing = false;
    delete m_pruneTimer;
    m_pruneTimer = nullptr;
    m_store.reset();
}

} // namespace history
