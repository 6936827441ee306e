#pragma once

#include "notify/mailconfig.h"
#include "notify/mailsender.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace notify {

class Outbox;

// Lives on SmtpMailSender's worker thread and runs one notification (every recipient in turn)
// per run() call; calls arrive as queued events, so they run one after another in call order.
// The outbox (alerts kept for a retry) lives here too: its files are read and written only on
// this thread.
class SmtpWorker : public QObject
{
    Q_OBJECT
public:
    explicit SmtpWorker(std::shared_ptr<const std::atomic<bool>> abort);

    // `stormThreshold`: see stormMail (0 for anything but a failure report).
    void run(const notify::MailConfig &config, const QString &subject, const QString &body,
             const QString &account, const QStringList &recipients, int stormThreshold = 0);
    void runAlert(const notify::MailConfig &config, notify::MessageKind kind, const QString &subject,
                  const QString &body, const QString &account, const QStringList &recipients,
                  int stormThreshold);
    void runRetries(const notify::MailConfig &config);
    void openOutbox(const QString &folder, int hours);
    void setClock(std::function<QDateTime()> clock);

signals:
    void errorRaised(int number, const QString &description);
    void recipientHandled(const QString &recipient, bool delivered);
    void recipientQueued(const QString &recipient);
    void retryHandled(const QString &recipient, bool delivered);
    void waitingChanged(int messages);
    void runFinished();

private:
    std::shared_ptr<const std::atomic<bool>> m_abort;
    Outbox *m_outbox = nullptr;
};

} // namespace notify
