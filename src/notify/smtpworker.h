#pragma once

#include "notify/mailconfig.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace notify {

// Lives on SmtpMailSender's worker thread and runs one notification (every recipient in turn)
// per run() call; calls arrive as queued events, so they run one after another in call order.
class SmtpWorker : public QObject
{
    Q_OBJECT
public:
    explicit SmtpWorker(std::shared_ptr<const std::atomic<bool>> abort);

    void run(const notify::MailConfig &config, const QString &subject, const QString &body,
             const QString &account, const QStringList &recipients);

signals:
    void errorRaised(int number, const QString &description);
    void recipientHandled(const QString &recipient, bool delivered);
    void runFinished();

private:
    std::shared_ptr<const std::atomic<bool>> m_abort;
};

} // namespace notify
