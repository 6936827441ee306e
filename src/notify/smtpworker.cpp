#include "notify/smtpworker.h"

#include "notify/mailsequence.h"

namespace notify {

SmtpWorker::SmtpWorker(std::shared_ptr<const std::atomic<bool>> abort) : m_abort(std::move(abort)) {}

void SmtpWorker::run(const MailConfig &config, const QString &subject, const QString &body,
                     const QString &account, const QStringList &recipients)
{
    for (const QString &recipient : recipients) {
        if (m_abort->load())
            return;
        const QList<notify::mailsequence::StepError> errors =
            notify::mailsequence::SendMail(config, account, recipient, subject, body, m_abort.get());
        for (const notify::mailsequence::StepError &error : errors)
            emit errorRaised(error.number, error.description);
        if (!m_abort->load())
            emit recipientHandled(recipient, errors.isEmpty());
    }
    emit runFinished();
}

} // namespace notify
