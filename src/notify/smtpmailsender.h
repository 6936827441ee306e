#pragma once

#include "notify/mailconfig.h"
#include "notify/mailsender.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace notify {

class SmtpWorker;

// MailSender over SMTP. Each SendNotification call becomes one job on a private worker thread:
// one message per recipient, in list order, through notify::mailsequence::SendMail. Every failing step is
// re-emitted as errorRaised() on the owner's thread as it happens (queued), and finished() follows
// once per call after its last recipient. A call made while an earlier one still runs is queued
// behind it and runs with the configuration in force at the time of the call; isBusy() is true
// until the last queued call has finished.
//
// Destruction asks the running transfer to stop and waits for the thread; libcurl may still spend
// up to the reply time-out on a closing QUIT, never longer. Queued calls are dropped then, and
// neither errorRaised() nor finished() comes after destruction.
class SmtpMailSender : public MailSender
{
    Q_OBJECT
public:
    explicit SmtpMailSender(const MailConfig &config, QObject *parent = nullptr);
    ~SmtpMailSender() override;

    void setConfig(const MailConfig &config);
    MailConfig config() const { return m_config; }

    void SendNotification(const QString &subject, const QString &body, const QString &account,
                          const QStringList &recipients) override;
    bool isBusy() const override { return m_pending > 0; }

private:
    void onRunFinished();

    MailConfig m_config;
    std::shared_ptr<std::atomic<bool>> m_abort;
    QThread m_thread;
    SmtpWorker *m_worker = nullptr;
    int m_pending = 0;
};

} // namespace notify
