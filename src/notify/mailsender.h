#pragma once

#include <QObject>
#include <QStringList>

namespace notify {

enum class MessageKind { FailureReport, AllClear };

// Sends one subject and body to every recipient, one message each, in list order
// (SendNotification). Asynchronous: the work runs off the GUI thread and finished() is emitted
// on the caller's thread once the last recipient has been handled. Each failing step of a
// message is reported through errorRaised() and the sequence goes on.
class MailSender : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MailSender() override = default;

    virtual void SendNotification(const QString &subject, const QString &body, const QString &account,
                                  const QStringList &recipients) = 0;
    virtual bool isBusy() const = 0;

    // A failure report or an all-clear: like SendNotification, but a sender with an outbox keeps
    // what fails for a reason that may pass and tries it again later.
    virtual void sendAlert(MessageKind kind, const QString &subject, const QString &body,
                           const QString &account, const QStringList &recipients)
    {
        Q_UNUSED(kind);
        SendNotification(subject, body, account, recipients);
    }
    // Tries the waiting messages whose time has come.
    virtual void retryWaiting() {}
    virtual int waitingMessages() const { return 0; }

signals:
    void finished();
    // One message has been handled: `delivered` is true when every step of it succeeded.
    void recipientHandled(const QString &recipient, bool delivered);
    // This call's message to `recipient` failed for a reason that may pass and waits in the outbox.
    void recipientQueued(const QString &recipient);
    void waitingChanged(int messages);
    // A waiting message was tried again.
    void retryHandled(const QString &recipient, bool delivered);
    void errorRaised(int number, const QString &description);
};

} // namespace notify
