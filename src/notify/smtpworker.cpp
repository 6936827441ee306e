#include "notify/smtpworker.h"

#include "notify/modemail.h"

namespace notify {

SmtpWorker::SmtpWorker(std::shared_ptr<const std::atomic<bool>> abort) : m_abort(std::move(abort)) {}

void SmtpWorker::run(const MailConfig &config, const QString &subject, const QString &body,
                     const QString &account, const QStringList &recipients)
{
    for (const QString &recipient : recipients) {
        if (m_abort->load())
            return;
        const QList<modEmail::StepError> errors =
            modEmail::SendMail(config, account, recipient, subject, body, m_abort.get());
        for (const modEmail::StepError &error : errors)
            emit errorRaised(error.number, error.description);
    }
    emit runFinished();
}

} // namespace notify
