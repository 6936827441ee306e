#include "notify/mailsequence.h"

#include "notify/mailmessage.h"
#include "notify/smtpsession.h"

#include <QDateTime>

namespace notify::mailsequence {

namespace {

using Outcome = notify::SmtpSession::Outcome;

QString reasonOf(const Outcome &out)
{
    if (out.replyCode)
        return QStringLiteral("the server replied \"%1\"").arg(out.replyText);
    if (out.curlCode)
        return QStringLiteral("%1 (curl %2)").arg(out.curlText).arg(out.curlCode);
    return out.curlText;
}

int numberOf(const Outcome &out, int fallback)
{
    if (out.replyCode)
        return out.replyCode;
    if (out.curlCode)
        return TransportBase + out.curlCode;
    return fallback;
}

// A failure belongs to the send step once the DATA command went out; before that (MAIL, RCPT, or
// a reconnection) it belongs to the address step.
bool failedAtSend(const Outcome &out)
{
    const bool dataVerb = out.verb == QLatin1String("DATA") || out.verb == QLatin1String(".");
    return out.replyCode ? dataVerb : dataVerb || out.dataSent;
}

} // namespace

QString stepName(Step step)
{
    switch (step) {
    case Step::SignOn:
        return QStringLiteral("sign on");
    case Step::Compose:
        return QStringLiteral("compose");
    case Step::Address:
        return QStringLiteral("address");
    case Step::Send:
        return QStringLiteral("send");
    case Step::SignOff:
        return QStringLiteral("sign off");
    }
    return {};
}

QString shownRecipient(const QString &recipient)
{
    // The address is outside input and error texts also go to standard error: no control characters.
    QString shown = recipient;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'?';
    }
    return shown;
}

QList<StepError> sendMail(const notify::MailConfig &config, const QString &account, const QString &recipient,
                          const QString &subject, const QString &body, const std::atomic<bool> *abort,
                          QStringList *trace)
{
    return sendMail(config, account, recipient, subject, body, QDateTime::currentDateTime(), QString(), {},
                    abort, trace);
}

QList<StepError> sendMail(const notify::MailConfig &config, const QString &account, const QString &recipient,
                          const QString &subject, const QString &body, const QDateTime &date,
                          const QString &messageId, const QList<notify::MailAttachment> &attachments,
                          const std::atomic<bool> *abort, QStringList *trace)
{
    QList<StepError> errors;
    const QString shown = shownRecipient(recipient);
    auto fail = [&](Step step, int number, const QString &reason) {
        errors.append(
            {step, number, QStringLiteral("Mail to %1, %2: %3").arg(shown, stepName(step), reason)});
    };
    auto aborted = [abort] { return abort && abort->load(); };

    notify::SmtpSession session(config, abort);

    // Sign on.
    bool signedOn = false;
    if (!session.configError().isEmpty()) {
        fail(Step::SignOn, InvalidConfiguration, session.configError());
    } else {
        const Outcome out = session.signOn();
        signedOn = out.ok;
        if (!out.ok && !aborted())
            fail(Step::SignOn, out.curlCode || out.replyCode ? numberOf(out, 0) : LoginNotPerformed,
                 reasonOf(out));
    }

    // Compose.
    const QString sender = notify::senderAddress(account);
    const notify::MailMessage message =
        notify::composeMessage(sender, recipient, subject, body, date, messageId, attachments);
    if (!message.ok)
        fail(Step::Compose, InvalidHeader, message.error);

    // Address and send share one transfer on the signed-on connection.
    if (!aborted()) {
        if (!signedOn) {
            fail(Step::Address, NotSignedOn, QStringLiteral("not signed on"));
            fail(Step::Send, NotSignedOn, QStringLiteral("not signed on"));
        } else if (!notify::isUsableMailbox(recipient)) {
            fail(Step::Address, InvalidRecipient, QStringLiteral("the address cannot be used"));
            fail(Step::Send, NotRun, QStringLiteral("no recipient was accepted"));
        } else if (!message.ok) {
            fail(Step::Address, NotRun, QStringLiteral("no message was composed"));
            fail(Step::Send, NotRun, QStringLiteral("no message was composed"));
        } else {
            const Outcome out = session.deliver(sender, recipient, message);
            if (!out.ok && !aborted()) {
                if (failedAtSend(out)) {
                    fail(Step::Send, numberOf(out, NotRun), reasonOf(out));
                } else {
                    fail(Step::Address, numberOf(out, NotRun), reasonOf(out));
                    fail(Step::Send, NotRun, QStringLiteral("no recipient was accepted"));
                }
            }
        }
    }

    // Sign off: a connection left over is closed with a QUIT whose reply counts. Without one
    // there is nothing to sign off from after a successful sign-on (libcurl already closed the
    // connection after a refused command), but a session that never began cannot end.
    if (!aborted()) {
        if (session.connectionAlive()) {
            const Outcome out = session.signOff();
            if (!out.ok && !aborted())
                fail(Step::SignOff, numberOf(out, NotRun), reasonOf(out));
        } else if (!signedOn) {
            fail(Step::SignOff, NotSignedOn, QStringLiteral("not signed on"));
        }
    }

    if (trace)
        *trace = session.trace();
    return errors;
}

} // namespace notify::mailsequence
