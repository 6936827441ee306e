/*
 * Sends a notification to its recipients in turn, either straight away or through the outbox, and
 * tells the outcome by signals. Both ways use the same two steps: stormMail cuts the body to the
 * threshold, then sendMail delivers it and returns the errors. The abort flag is shared with the
 * outbox and handed to each send.
 */
#include "notify/smtpworker.h"

#include "notify/mailsequence.h"
#include "notify/outbox.h"
#include "notify/stormmail.h"

namespace notify {

namespace {

Outbox::Transport transportFor(const MailConfig &config, const std::atomic<bool> *abort)
{
    // The configuration is copied into the closure, but the flag is a bare pointer, so it must
    // outlive the transport.
    return [config, abort](const OutboxMessage &m) {
        // Shortened here, at every attempt alike, from the whole report the outbox keeps.
        const StormMail mail = stormMail(m.body, m.stormThreshold, m.date);
        return mailsequence::sendMail(config, m.account, m.recipient, m.subject, mail.body, m.date,
                                      m.messageId, mail.attachments, abort);
    };
}

} // namespace

// m_abort is declared before m_outbox, so it is already set when the outbox takes the pointer; the
// parameter has been moved from by then.
SmtpWorker::SmtpWorker(std::shared_ptr<const std::atomic<bool>> abort)
    : m_abort(std::move(abort)), m_outbox(new Outbox(m_abort.get(), this))
{
    connect(m_outbox, &Outbox::errorRaised, this, &SmtpWorker::errorRaised);
    connect(m_outbox, &Outbox::recipientHandled, this, &SmtpWorker::recipientHandled);
    connect(m_outbox, &Outbox::recipientQueued, this, &SmtpWorker::recipientQueued);
    connect(m_outbox, &Outbox::retryHandled, this, &SmtpWorker::retryHandled);
    connect(m_outbox, &Outbox::waitingChanged, this, &SmtpWorker::waitingChanged);
}

void SmtpWorker::run(const MailConfig &config, const QString &subject, const QString &body,
                     const QString &account, const QStringList &recipients, int stormThreshold)
{
    for (const QString &recipient : recipients) {
        // An abort ends the run here without runFinished, and the recipients left get no signal.
        if (m_abort->load())
            return;
        const QDateTime date = QDateTime::currentDateTime();
        const StormMail mail = stormMail(body, stormThreshold, date);
        const QList<notify::mailsequence::StepError> errors = notify::mailsequence::sendMail(
            config, account, recipient, subject, mail.body, date, QString(), mail.attachments, m_abort.get());
        for (const notify::mailsequence::StepError &error : errors)
            emit errorRaised(error.number, error.description);
        // An empty error list counts as delivered; a send during which the abort came is not
        // reported as handled.
        if (!m_abort->load())
            emit recipientHandled(recipient, errors.isEmpty());
    }
    emit runFinished();
}

void SmtpWorker::runAlert(const MailConfig &config, MessageKind kind, const QString &subject,
                          const QString &body, const QString &account, const QStringList &recipients,
                          int stormThreshold)
{
    // Zero makes stormMail return the body whole, so other kinds are not cut.
    const int threshold = kind == MessageKind::FailureReport ? stormThreshold : 0;
    if (!m_outbox->isOn()) {
        // run() emits runFinished itself, hence the return.
        run(config, subject, body, account, recipients, threshold);
        return;
    }
    m_outbox->sendAlert(transportFor(config, m_abort.get()), kind, subject, body, account, recipients,
                        threshold);
    if (!m_abort->load())
        emit runFinished();
}

void SmtpWorker::runRetries(const MailConfig &config)
{
    m_outbox->retryWaiting(transportFor(config, m_abort.get()));
    if (!m_abort->load())
        emit runFinished();
}

void SmtpWorker::openOutbox(const QString &folder, int hours)
{
    m_outbox->open(folder, hours);
}

void SmtpWorker::setClock(std::function<QDateTime()> clock)
{
    m_outbox->setClock(std::move(clock));
}

} // namespace notify
