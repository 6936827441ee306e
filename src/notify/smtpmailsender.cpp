/*
 * Turns calls made on the owner's thread into jobs for one worker thread. Each call copies its
 * arguments and the current configuration into a lambda posted to the worker's event loop, so jobs
 * run one at a time in call order and a later setConfig() does not reach those already queued.
 * Results return as queued signals, which keeps m_pending and m_waiting on the owner's thread. The
 * abort flag is shared with the worker directly, since a posted event would wait behind the
 * running job.
 */
#include "notify/smtpmailsender.h"

#include "notify/outbox.h"
#include "notify/smtpworker.h"

#include "config/threadpriority.h"

namespace notify {

SmtpMailSender::SmtpMailSender(const MailConfig &config, QObject *parent)
    : MailSender(parent), m_config(config), m_abort(std::make_shared<std::atomic<bool>>(false))
{
    m_thread.setObjectName(QStringLiteral("smtp"));
    m_worker = new SmtpWorker(m_abort);
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &SmtpWorker::errorRaised, this, &MailSender::errorRaised, Qt::QueuedConnection);
    connect(m_worker, &SmtpWorker::recipientHandled, this, &MailSender::recipientHandled,
            Qt::QueuedConnection);
    connect(m_worker, &SmtpWorker::recipientQueued, this, &MailSender::recipientQueued, Qt::QueuedConnection);
    connect(m_worker, &SmtpWorker::retryHandled, this, &MailSender::retryHandled, Qt::QueuedConnection);
    connect(
        m_worker, &SmtpWorker::waitingChanged, this,
        [this](int messages) {
            // Stored before the signal goes on, so that a slot asking waitingMessages() gets the
            // new count.
            m_waiting = messages;
            emit waitingChanged(messages);
        },
        Qt::QueuedConnection);
    connect(m_worker, &SmtpWorker::runFinished, this, &SmtpMailSender::onRunFinished, Qt::QueuedConnection);
    // The worker lives in the thread and has no parent, so its deletion is tied to the thread's
    // end.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    // Composing and storing a big report takes the worker a burst of CPU; the sweeps come first.
    QMetaObject::invokeMethod(m_worker, &config::lowerCurrentThreadPriority, Qt::QueuedConnection);
}

SmtpMailSender::~SmtpMailSender()
{
    // The flag comes first: quit() takes effect only when the running job returns to the event
    // loop, and wait() would otherwise last as long as that job's transfers.
    m_abort->store(true);
    m_thread.quit();
    m_thread.wait();
}

void SmtpMailSender::setConfig(const MailConfig &config)
{
    m_config = config;
}

void SmtpMailSender::setOutbox(const QString &folder, int hours)
{
    m_outboxFolder = folder;
    // Kept here as well as in the worker, because outboxOn() decides on the owner's thread; a
    // negative value becomes 0, which means off.
    m_outboxHours = qBound(0, hours, Outbox::MaxHours);
    SmtpWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, folder, hours = m_outboxHours] { worker->openOutbox(folder, hours); },
        Qt::QueuedConnection);
}

void SmtpMailSender::setClock(std::function<QDateTime()> clock)
{
    SmtpWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, clock = std::move(clock)] { worker->setClock(clock); }, Qt::QueuedConnection);
}

void SmtpMailSender::sendNotification(const QString &subject, const QString &body, const QString &account,
                                      const QStringList &recipients)
{
    // Counted at the call and not at the job's start, so isBusy() is true at once.
    ++m_pending;
    SmtpWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, config = m_config, subject, body, account, recipients] {
            worker->run(config, subject, body, account, recipients);
        },
        Qt::QueuedConnection);
}

void SmtpMailSender::sendAlert(MessageKind kind, const QString &subject, const QString &body,
                               const QString &account, const QStringList &recipients)
{
    // Without an outbox the worker sends it as a notification, shortened when it is a storm.
    ++m_pending;
    SmtpWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, config = m_config, kind, subject, body, account, recipients, threshold = m_stormThreshold] {
            worker->runAlert(config, kind, subject, body, account, recipients, threshold);
        },
        Qt::QueuedConnection);
}

void SmtpMailSender::retryWaiting()
{
    // Nothing is counted or posted here, so no finished() follows such a call.
    if (!outboxOn())
        return;
    ++m_pending;
    SmtpWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, config = m_config] { worker->runRetries(config); }, Qt::QueuedConnection);
}

void SmtpMailSender::onRunFinished()
{
    // Lowered before the signal, so that a slot of the last finished() already sees isBusy()
    // false.
    if (m_pending > 0)
        --m_pending;
    emit finished();
}

} // namespace notify
