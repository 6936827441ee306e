#pragma once

#include <QObject>
#include <QStringList>

namespace notify {

// What an alert mail says: devices that stopped answering, or that they answer again.
enum class MessageKind { FailureReport, AllClear };

// Sends one subject and body to every recipient, one message each, in list order
// (sendNotification). Asynchronous: the work runs off the GUI thread and finished() is emitted
// on the caller's thread once the last recipient has been handled. Each failing step of a
// message is reported through errorRaised() and the sequence goes on.
//
// Alerts (sendAlert) may be kept and tried again when a recipient could not be reached for a
// passing reason; a sender without such an outbox sends them like any other notification.
class MailSender : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MailSender() override = default;

    virtual void sendNotification(const QString &subject, const QString &body, const QString &account,
                                  const QStringList &recipients) = 0;
    virtual bool isBusy() const = 0;

    // A failure report or an all-clear. Reports recipientHandled() for each recipient like
    // sendNotification, followed by recipientQueued() for a message that now waits for a retry.
    virtual void sendAlert(MessageKind kind, const QString &subject, const QString &body,
                           const QString &account, const QStringList &recipients)
    {
        Q_UNUSED(kind);
        sendNotification(subject, body, account, recipients);
    }
    // Tries the waiting messages that are due. The scan cycle calls it at the end of every cycle.
    virtual void retryWaiting() {}
    virtual int waitingMessages() const { return 0; }

signals:
    void finished();
    // One message has been handled: `delivered` is true when every step of it succeeded.
    void recipientHandled(const QString &recipient, bool delivered);
    void errorRaised(int number, const QString &description);
    // This call's message to `recipient` failed for a passing reason and now waits in the outbox;
    // emitted right after recipientHandled(recipient, false) for it.
    void recipientQueued(const QString &recipient);
    // The number of waiting messages changed.
    void waitingChanged(int messages);
    // A retry of a waiting message went out (`delivered`) or failed once more.
    void retryHandled(const QString &recipient, bool delivered);
};

} // namespace notify
