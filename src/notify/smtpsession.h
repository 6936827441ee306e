#pragma once

#include "notify/mailconfig.h"
#include "notify/mailmessage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

typedef void CURL;

namespace notify {

class MailStream;

// One libcurl easy handle for one message, split into three transfers so that a failure can be
// put down to a step: signOn() (NOOP: connect, TLS, greeting, EHLO, STARTTLS, AUTH),
// deliver() (MAIL, RCPT, DATA on the same connection) and signOff() (an explicit QUIT whose reply
// counts). Blocking: run it on a worker thread. curl_global_init() must have run (main() does it).
class SmtpSession
{
public:
    struct Outcome
    {
        bool ok = false;
        int curlCode = 0;
        QString curlText;  // libcurl's error text, empty on success
        int replyCode = 0; // the failing server reply, 0 when there was none
        QString replyText; // that reply line, control characters removed
        QString verb;      // the command that reply answered ("." for the end of the data)
        bool dataSent = false;
    };

    SmtpSession(const MailConfig &config, const std::atomic<bool> *abort);
    ~SmtpSession();
    SmtpSession(const SmtpSession &) = delete;
    SmtpSession &operator=(const SmtpSession &) = delete;

    // Empty when the configuration can be used; otherwise why not (no transfer then runs).
    QString configError() const { return m_configError; }
    bool hasCredentials() const { return !m_config.user.isEmpty(); }

    Outcome signOn();
    // The message is read as libcurl sends it (MailStream), so its text is never encoded whole.
    Outcome deliver(const QString &from, const QString &to, const MailMessage &message);
    Outcome signOff();
    bool connectionAlive() const;

    // The protocol trace of the transfers so far, one line each, prefixed "> " (sent), "< "
    // (received) or "* " (body sent); lines that carry credentials are masked.
    QStringList trace() const { return m_trace; }

    // Called from libcurl.
    void onDebug(int type, const char *data, size_t size);
    size_t onRead(char *buffer, size_t size);
    bool aborted() const;

private:
    struct Reply
    {
        int code = 0;
        QString text;
        QString verb;
    };

    void applyCommonOptions();
    // Replies to libcurl's own closing QUIT are not the transfer's failure unless `quitCounts`.
    Outcome perform(bool quitCounts = false);

    MailConfig m_config;
    const std::atomic<bool> *m_abort = nullptr;
    CURL *m_curl = nullptr;
    QByteArray m_url;
    QByteArray m_caFile;
    QByteArray m_user;
    QByteArray m_password;
    QString m_configError;
    char m_errorBuffer[256] = {};

    std::unique_ptr<MailStream> m_upload;

    QStringList m_trace;
    QString m_currentVerb;
    bool m_dataSent = false;
    bool m_inAuth = false;
    QList<Reply> m_replies; // final reply lines of the current transfer
};

} // namespace notify
