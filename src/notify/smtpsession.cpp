#include "notify/smtpsession.h"

#include "notify/mailstream.h"
#include "notify/smtpsession_p.h"

#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>

namespace notify {

namespace {

int debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    static_cast<SmtpSession *>(user)->onDebug(type, data, size);
    return 0;
}

size_t readCallback(char *buffer, size_t size, size_t count, void *user)
{
    return static_cast<SmtpSession *>(user)->onRead(buffer, size * count);
}

int progressCallback(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero result makes libcurl end the transfer with an error.
    return static_cast<SmtpSession *>(user)->aborted() ? 1 : 0;
}

// Server text goes into error boxes: keep it printable and short.
QString cleanReply(const QByteArray &line)
{
    QString text;
    for (const char c : line) {
        // Bytes from 0x80 up fail this test whether char is signed or not, so only printable ASCII
        // remains.
        if (c >= 0x20 && c < 0x7f)
            text += QLatin1Char(c);
    }
    return text.left(300);
}

QList<QByteArray> splitLines(const char *data, size_t size)
{
    // The data libcurl passes to a debug callback has no terminating zero, hence the explicit
    // size.
    QList<QByteArray> lines;
    for (const QByteArray &piece : QByteArray(data, qsizetype(size)).split('\n')) {
        QByteArray line = piece;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

} // namespace

SmtpSession::SmtpSession(const MailConfig &config, const std::atomic<bool> *abort)
    : m_config(config), m_abort(abort)
{
    const QUrl url(config.server, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("smtp") && scheme != QLatin1String("smtps")) ||
        url.host().isEmpty()) {
        // User info is removed because a password written into the URL would otherwise show up in
        // the message.
        m_configError = QStringLiteral("the mail server \"%1\" is not an smtp:// or smtps:// URL")
                            .arg(url.toString(QUrl::RemoveUserInfo));
        return;
    }
    const QString startTls = QUrlQuery(url).queryItemValue(QStringLiteral("starttls")).toLower();
    // Any query needs one of the two values, so a misspelt option is an error and does not
    // silently weaken TLS; case does not matter, as the value was lowered above.
    if (url.hasQuery() && startTls != QLatin1String("required") && startTls != QLatin1String("try")) {
        m_configError =
            QStringLiteral("the mail server URL accepts only ?starttls=required or ?starttls=try");
        return;
    }
    // User info, query and fragment are for this constructor only; the login goes to libcurl
    // through options of its own.
    QUrl plain = url;
    plain.setUserInfo(QString());
    plain.setQuery(QString());
    plain.setFragment(QString());
    m_url = plain.toString(QUrl::FullyEncoded).toUtf8();
    m_caFile = config.caFile.toLocal8Bit();
    m_user = config.user.toUtf8();
    m_password = config.password.toUtf8();
    m_config.password.clear();

    m_curl = curl_easy_init();
    if (!m_curl) {
        m_configError = QStringLiteral("the mail transport could not be set up");
        return;
    }
    // Credentials never travel in clear: asking for a login makes STARTTLS mandatory.
    const bool requireTls = startTls == QLatin1String("required") || !m_user.isEmpty();
    // With a user name, even ?starttls=try ends up as CURLUSESSL_ALL. Without one, CURLUSESSL_TRY
    // carries on unencrypted when the server offers no TLS.
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL, long(requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    applyCommonOptions();
}

SmtpSession::~SmtpSession()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    m_password.fill('\0');
}

void SmtpSession::applyCommonOptions()
{
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // The asterisk matches every host, so proxy settings from the environment are ignored.
    curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.isEmpty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_caFile.constData());
    else
        detail::useSystemTrustStore(m_curl);
    if (!m_user.isEmpty()) {
        curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_password.constData());
    }
    // At least 1 ms, because libcurl reads 0 as its default connect time-out here and as no limit
    // at all for the whole transfer below.
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, m_config.connectMs)));
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, long(qMax(1, m_config.transferMs)));
    // This option takes whole seconds, so the value is rounded up: 1500 ms gives 2 s, and 0 ms is
    // raised to 1 s.
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     long(qMax(1, (m_config.responseMs + 999) / 1000)));
    // Keeps libcurl from using signals for time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps this pointer and the `this` pointers below, so the session must stay at its
    // address while the handle exists.
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // The debug callback is called only in verbose mode, and without it no replies would be
    // collected; likewise the progress callback needs NOPROGRESS set to 0.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, readCallback);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
}

bool SmtpSession::aborted() const
{
    return m_abort && m_abort->load();
}

void SmtpSession::onDebug(int type, const char *data, size_t size)
{
    if (type == CURLINFO_DATA_OUT) {
        // A message goes out in many pieces but gets a single trace line; the verb "." then marks
        // the server's reply as the answer to the message.
        if (!m_dataSent)
            m_trace.append(QStringLiteral("* message data"));
        m_dataSent = true;
        m_currentVerb = QStringLiteral(".");
        return;
    }
    if (type == CURLINFO_HEADER_OUT) {
        for (const QByteArray &line : splitLines(data, size)) {
            // After AUTH each outgoing line may be part of the login, so none is traced. The verb
            // stays AUTH, which ties a refusal such as 535 to the login.
            if (m_inAuth) {
                m_trace.append(QStringLiteral("> <credentials masked>"));
                continue;
            }
            const QList<QByteArray> words = line.split(' ');
            const QString verb = QString::fromLatin1(words.first()).toUpper();
            if (verb == QLatin1String("AUTH")) {
                m_inAuth = true;
                QString shown = QStringLiteral("> AUTH");
                if (words.size() > 1)
                    shown += u' ' + cleanReply(words.at(1));
                // The login data may already follow the mechanism on the same line: "AUTH PLAIN
                // abc" is traced as "> AUTH PLAIN <credentials masked>".
                if (words.size() > 2)
                    shown += QStringLiteral(" <credentials masked>");
                m_trace.append(shown);
            } else {
                m_trace.append(QStringLiteral("> ") + cleanReply(line));
            }
            m_currentVerb = verb;
        }
        return;
    }
    if (type == CURLINFO_HEADER_IN) {
        for (const QByteArray &line : splitLines(data, size)) {
            m_trace.append(QStringLiteral("< ") + cleanReply(line));
            // "250-SIZE" is only traced, while "250 OK" or a bare "250" ends the reply and is
            // recorded.
            if (line.size() < 3 || (line.size() > 3 && line.at(3) != ' '))
                continue; // a continuation line of a multi-line reply
            bool isNumber = false;
            const int code = line.left(3).toInt(&isNumber);
            if (!isNumber)
                continue;
            // 334 asks for the next part of the login, so masking goes on; any other final reply
            // ends the exchange.
            if (m_inAuth && code != 334)
                m_inAuth = false;
            m_replies.append({code, cleanReply(line), m_currentVerb});
        }
    }
}

size_t SmtpSession::onRead(char *buffer, size_t size)
{
    if (!m_upload)
        return 0;
    return size_t(m_upload->read(buffer, qsizetype(size)));
}

SmtpSession::Outcome SmtpSession::perform(bool quitCounts)
{
    // State of the previous step is dropped, but m_trace keeps growing over the whole session.
    m_replies.clear();
    m_currentVerb.clear();
    m_dataSent = false;
    m_inAuth = false;
    m_errorBuffer[0] = '\0';

    Outcome out;
    const CURLcode rc = curl_easy_perform(m_curl);
    out.ok = rc == CURLE_OK;
    out.curlCode = int(rc);
    out.dataSent = m_dataSent;
    // libcurl does not fill the buffer for every error; its general text for the code stands in
    // then.
    if (!out.ok)
        out.curlText = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(rc)).trimmed();
    out.verb = m_currentVerb;
    for (const Reply &reply : std::as_const(m_replies)) {
        // The first refusal wins, since later ones tend to follow from it. A refused QUIT is
        // passed over after a delivery, where it says nothing about the message. The scan ignores
        // out.ok, so a successful outcome can carry a reply code too.
        if (reply.code >= 400 && (quitCounts || reply.verb != QLatin1String("QUIT"))) {
            out.replyCode = reply.code;
            out.replyText = reply.text;
            out.verb = reply.verb;
            break;
        }
    }
    m_replies.clear();
    return out;
}

SmtpSession::Outcome SmtpSession::signOn()
{
    // NOOP gives libcurl a harmless command to run, while connecting, TLS and login happen on the
    // way to it. The recipient list must be empty, or libcurl would address the command to a
    // recipient.
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist *>(nullptr));
    // Limits the search below to this step's part of the trace.
    const qsizetype traceStart = m_trace.size();
    Outcome out = perform();
    if (out.ok && hasCredentials()) {
        // libcurl skips AUTH without a word when EHLO offers none; only a 235 proves a login.
        bool accepted = false;
        for (qsizetype i = traceStart; i < m_trace.size(); ++i)
            accepted = accepted || m_trace.at(i).startsWith(QLatin1String("< 235"));
        if (!accepted) {
            out.ok = false;
            out.curlText = QStringLiteral("the server did not authenticate the login (no 235 reply)");
        }
    }
    return out;
}

SmtpSession::Outcome SmtpSession::deliver(const QString &from, const QString &to, const MailMessage &message)
{
    m_upload = std::make_unique<MailStream>(message);
    const QByteArray sender = '<' + from.toUtf8() + '>';
    curl_slist *recipients = curl_slist_append(nullptr, QByteArray('<' + to.toUtf8() + '>').constData());
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, static_cast<char *>(nullptr));
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl, CURLOPT_MAIL_FROM, sender.constData());
    curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_upload->size()));
    Outcome out = perform();
    curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist *>(nullptr));
    curl_slist_free_all(recipients);
    m_upload.reset();
    return out;
}

SmtpSession::Outcome SmtpSession::signOff()
{
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "QUIT");
    curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    // Makes libcurl close the connection after this transfer and not keep it for another.
    curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
    // Here the QUIT reply is the transfer's own result, so a refused QUIT counts.
    return perform(true);
}

bool SmtpSession::connectionAlive() const
{
    if (!m_curl)
        return false;
    // Asks libcurl for the handle's last connection without sending anything to the server.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return false;
    return socket != CURL_SOCKET_BAD;
}

} // namespace notify
