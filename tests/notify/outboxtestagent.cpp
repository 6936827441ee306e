// A small agent for the restart tests: an SmtpMailSender with an outbox that sends one alert
// and/or retries the waiting messages, and says what happens on standard output, one line each:
//   LOADED <n>            the outbox was read: n messages wait
//   ERROR <n> <text>      errorRaised
//   HANDLED <r> <0|1>     recipientHandled      QUEUED <r>      recipientQueued
//   RETRY <r> <0|1>       retryHandled          FINISHED        a call has finished
//   IDLE                  (with --stay) everything is done; the agent waits to be killed
// The test kills it with SIGKILL wherever it chooses.
//
// Usage: outbox-test-agent --folder F --server URL [--hours N] [--offset SECONDS] [--connect-ms MS]
//        [--alert failure|clear --body TEXT] [--retry] [--stay] [recipients...]

#include "notify/smtpmailsender.h"

#include <QCoreApplication>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    auto take = [&args](const QString &flag, const QString &otherwise = {}) {
        const qsizetype at = args.indexOf(flag);
        if (at < 0 || at + 1 >= args.size())
            return otherwise;
        const QString value = args.at(at + 1);
        args.remove(at, 2);
        return value;
    };
    auto flag = [&args](const QString &name) { return args.removeAll(name) > 0; };

    const QString folder = take(QStringLiteral("--folder"));
    notify::MailConfig config;
    config.server = take(QStringLiteral("--server"));
    config.connectMs = take(QStringLiteral("--connect-ms"), QStringLiteral("2000")).toInt();
    config.responseMs = 60000;
    config.transferMs = 120000;
    const int hours = take(QStringLiteral("--hours"), QStringLiteral("24")).toInt();
    const qint64 offset = take(QStringLiteral("--offset"), QStringLiteral("0")).toLongLong();
    const QString alert = take(QStringLiteral("--alert"));
    const QString body = take(QStringLiteral("--body"), QStringLiteral("ER- report\r\n"));
    const bool retry = flag(QStringLiteral("--retry"));
    const bool stay = flag(QStringLiteral("--stay"));
    const QStringList recipients = args;

    notify::SmtpMailSender sender(config);
    sender.setClock([offset] { return QDateTime::currentDateTime().addSecs(offset); });
    QObject::connect(&sender, &notify::MailSender::errorRaised, [](int number, const QString &text) {
        say(QStringLiteral("ERROR %1 %2").arg(number).arg(text));
    });
    QObject::connect(&sender, &notify::MailSender::recipientHandled, [](const QString &r, bool delivered) {
        say(QStringLiteral("HANDLED %1 %2").arg(r).arg(int(delivered)));
    });
    QObject::connect(&sender, &notify::MailSender::recipientQueued,
                     [](const QString &r) { say(QStringLiteral("QUEUED %1").arg(r)); });
    QObject::connect(&sender, &notify::MailSender::retryHandled, [](const QString &r, bool delivered) {
        say(QStringLiteral("RETRY %1 %2").arg(r).arg(int(delivered)));
    });

    int calls = 0;
    auto done = [&] {
        if (stay)
            say(QStringLiteral("IDLE"));
        else
            app.quit();
    };
    QObject::connect(&sender, &notify::MailSender::finished, [&] {
        say(QStringLiteral("FINISHED"));
        if (--calls == 0)
            done();
    });
    bool loaded = false;
    QObject::connect(&sender, &notify::MailSender::waitingChanged, [&](int messages) {
        if (loaded)
            return;
        loaded = true;
        say(QStringLiteral("LOADED %1").arg(messages));
        if (retry) {
            ++calls;
            sender.retryWaiting();
        }
        if (!alert.isEmpty()) {
            ++calls;
            sender.sendAlert(alert == QLatin1String("clear") ? notify::MessageKind::AllClear
                                                             : notify::MessageKind::FailureReport,
                             QStringLiteral("Telvar - Email Notification (Disconnected Devices)"), body,
                             QStringLiteral("agent@site.test"), recipients);
        }
        if (calls == 0)
            done();
    });
    sender.setOutbox(folder, hours);
    return app.exec();
}
