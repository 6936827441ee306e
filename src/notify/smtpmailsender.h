#pragma once

#include "notify/mailconfig.h"
#include "notify/mailsender.h"

#include <QDateTime>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace notify {

class SmtpWorker;

// MailSender over SMTP. Each sendNotification call becomes one job on a private worker thread:
// one message per recipient, in list order, through notify::mailsequence::sendMail. Every failing step is
// re-emitted as errorRaised() on the owner's thread as it happens (queued), and finished() follows
// once per call after its last recipient. A call made while an earlier one still runs is queued
// behind it and runs with the configuration in force at the time of the call; isBusy() is true
// until the last queued call has finished.
//
// With an outbox (setOutbox), alerts that fail for a passing reason are kept and tried again by
// retryWaiting() (see notify::Outbox for the rules). sendAlert() and retryWaiting() are jobs like
// sendNotification: they run in call order, keep isBusy() true, and end in one finished() each.
// Without an outbox sendAlert() sends like sendNotification() (a failure report shortened as
// setStormThreshold() asks) and retryWaiting() does nothing.
// sendNotification never uses the outbox.
//
// Destruction asks the running transfer to stop and waits for the thread; libcurl may still spend
// up to the reply time-out on a closing QUIT, never longer. Queued calls are dropped then, and
// neither errorRaised() nor finished() comes after destruction. A message cut short stays in the
// outbox as it was.
class SmtpMailSender : public MailSender
{
    Q_OBJECT
public:
    explicit SmtpMailSender(const MailConfig &config, QObject *parent = nullptr);
    ~SmtpMailSender() override;

    void setConfig(const MailConfig &config);
    MailConfig config() const { return m_config; }

    // The outbox folder (<data folder>/outbox; made on demand, owner only) and how many hours a
    // message is tried (0..168). An empty folder or 0 hours switches the outbox off: a message
    // that fails is gone, as without it. Reads the messages waiting in the folder (after a
    // restart) on the worker thread and then emits waitingChanged().
    void setOutbox(const QString &folder, int hours);
    // Replaces the clock of the outbox (creation times, Date headers, retry schedule); called on
    // the worker thread. For tests.
    void setClock(std::function<QDateTime()> clock);
    // Device lines a failure report's mail body lists at most (StormThreshold, 0 = all); the whole
    // report goes with it as a CSV file then (see stormMail). Taken by the alerts sent after the call.
    void setStormThreshold(int threshold) { m_stormThreshold = qMax(0, threshold); }

    void sendNotification(const QString &subject, const QString &body, const QString &account,
                          const QStringList &recipients) override;
    bool isBusy() const override { return m_pending > 0; }

    void sendAlert(MessageKind kind, const QString &subject, const QString &body, const QString &account,
                   const QStringList &recipients) override;
    void retryWaiting() override;
    int waitingMessages() const override { return m_waiting; }

private:
    void onRunFinished();
    bool outboxOn() const { return !m_outboxFolder.isEmpty() && m_outboxHours > 0; }

    MailConfig m_config;
    std::shared_ptr<std::atomic<bool>> m_abort;
    QThread m_thread;
    SmtpWorker *m_worker = nullptr;
    int m_pending = 0;
    QString m_outboxFolder;
    int m_outboxHours = 0;
    int m_waiting = 0;
    int m_stormThreshold = 0;
};

} // namespace notify
