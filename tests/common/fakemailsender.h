#pragma once

#include "notify/mailsender.h"

#include <QStringList>
#include <QTimer>

#include <utility>

namespace fakes {

// Stands in for the SMTP worker: records every mail and finishes it from the event loop, with
// what each recipient's message came to as `fate` says.
class FakeMailSender : public notify::MailSender
{
    Q_OBJECT
public:
    struct Mail
    {
        QString subject;
        QString body;
        QString account;
        QStringList recipients;
    };

    // What every recipient's message comes to; None reports nothing per recipient.
    enum class Fate { None, Delivered, Queued, Failed };

    QList<Mail> mails;
    // The kind of each mail: -1 for a plain notification, else the alert's MessageKind.
    QList<int> kinds;
    Fate fate = Fate::None;
    int retries = 0;
    bool busy = false;

    void sendNotification(const QString &subject, const QString &body, const QString &account,
                          const QStringList &recipients) override
    {
        mails.append({subject, body, account, recipients});
        kinds.append(std::exchange(m_alertKind, -1));
        busy = true;
        QTimer::singleShot(0, this, [this, recipients] {
            for (const QString &recipient : recipients) {
                if (fate == Fate::None)
                    break;
                emit recipientHandled(recipient, fate == Fate::Delivered);
                if (fate == Fate::Queued)
                    emit recipientQueued(recipient);
            }
            busy = false;
            emit finished();
        });
    }
    void sendAlert(notify::MessageKind kind, const QString &subject, const QString &body,
                   const QString &account, const QStringList &recipients) override
    {
        m_alertKind = int(kind);
        sendNotification(subject, body, account, recipients);
    }
    void retryWaiting() override { ++retries; }
    bool isBusy() const override { return busy; }
    void finishForeign()
    {
        busy = false;
        emit finished();
    }

private:
    int m_alertKind = -1;
};

} // namespace fakes
