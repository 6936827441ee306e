#pragma once

#include "config/errornumbers.h"
#include "notify/mailconfig.h"
#include "notify/mailmessage.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// One notification message over SMTP.
namespace notify::mailsequence {

enum class Step { SignOn, Compose, Address, Send, SignOff };
QString stepName(Step step);

// Error numbers of a failing step. A step the server refused carries the SMTP reply code
// (400-599); a transport failure carries TransportBase + the libcurl code (1007 = no connection,
// 1028 = time-out, 1060 = certificate not trusted, 1067 = login refused, ...); the rest are:
inline constexpr int TransportBase = config::errors::MailTransportBase;
inline constexpr int InvalidConfiguration = config::errors::MailInvalidConfiguration;
inline constexpr int InvalidHeader = config::errors::MailInvalidHeader;
inline constexpr int InvalidRecipient = config::errors::MailInvalidRecipient;
inline constexpr int NotSignedOn = config::errors::MailNotSignedOn;
inline constexpr int NotRun = config::errors::MailNotRun;
inline constexpr int LoginNotPerformed = config::errors::MailLoginNotPerformed;
// The outbox (alerts kept for a retry, see notify::Outbox):
inline constexpr int OutboxUnwritable = config::errors::OutboxUnwritable;
inline constexpr int RetryRefused = config::errors::OutboxRetryRefused;
inline constexpr int RetryExpired = config::errors::OutboxRetryExpired;

struct StepError
{
    Step step;
    int number;
    QString description; // "Mail to <recipient>, <step>: <reason>"; control characters of the
                         // recipient shown as "?"; never holds a password
};

// Sends one message to `recipient` through the per-recipient sequence sign on, compose, address,
// send, sign off. Every step runs even after an earlier one failed, and every failing step gives
// one StepError, in step order: after a failed sign-on, address and send fail as NotSignedOn and
// sign off fails too unless a connection is left to close; after a failed compose or address,
// the later delivery steps fail as NotRun. The sender is `account` when it is a usable address,
// otherwise telvar-agent@<host>. Blocking, bounded by the configured time-outs: call it on a
// worker thread. `abort` (optional) ends the sequence early without further errors. `trace`
// (optional) receives the protocol exchange with credential lines masked.
// Needs curl_global_init(CURL_GLOBAL_DEFAULT) to have run once in the process (main() does it).
QList<StepError> sendMail(const notify::MailConfig &config, const QString &account, const QString &recipient,
                          const QString &subject, const QString &body,
                          const std::atomic<bool> *abort = nullptr, QStringList *trace = nullptr);

// The same with a fixed Date and Message-ID (see composeMessage), so that a message sent again
// is the same message to its recipient, and with files attached (none: a plain text message).
QList<StepError> sendMail(const notify::MailConfig &config, const QString &account, const QString &recipient,
                          const QString &subject, const QString &body, const QDateTime &date,
                          const QString &messageId, const QList<notify::MailAttachment> &attachments,
                          const std::atomic<bool> *abort = nullptr, QStringList *trace = nullptr);

// The recipient as error texts show it: control characters as "?".
QString shownRecipient(const QString &recipient);

} // namespace notify::mailsequence
