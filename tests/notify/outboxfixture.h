#pragma once

// Test parts for the outbox: a mail server stand-in that answers as a real one would fail (the
// step errors sendMail gives), a clock that only moves when told, and a recorder of everything
// the outbox says, in order.

#include "notify/mailsequence.h"
#include "notify/outbox.h"

#include <QDir>
#include <QHash>
#include <QStringList>

#include <memory>

namespace outboxtest {

// What the outbox tests send: a failure report to recipients a and b.
inline const QString account = QStringLiteral("agent@site.test");
inline const QString a = QStringLiteral("a@example.test");
inline const QString b = QStringLiteral("b@example.test");
inline const QString subject = QStringLiteral("Telvar - Email Notification (Disconnected Devices)");

// One device's failure line, as the sweep writes it.
inline QString line(int device, const char *time)
{
    return QStringLiteral("ER- Date/Time: 12/16/2026 %1, IP: 127.0.0.%2 (Dev%2/1), Time : 0 ms")
        .arg(QString::fromLatin1(time))
        .arg(device);
}

namespace ms = notify::mailsequence;

enum class Answer {
    Accept,       // the message goes out
    Down,         // no connection
    Defer,        // RCPT 451
    Refuse,       // RCPT 550
    SignOffFails, // taken, then no reply to QUIT
};

struct FakeServer
{
    QHash<QString, Answer> answers; // by recipient
    Answer otherwise = Answer::Accept;
    QString folder; // the outbox folder, to see what is on disk at each attempt
    QList<notify::OutboxMessage> attempts;
    QList<QStringList> filesAtAttempt;
    QList<notify::OutboxMessage> delivered;

    QList<ms::StepError> send(const notify::OutboxMessage &m)
    {
        attempts.append(m);
        filesAtAttempt.append(
            QDir(folder).entryList({QStringLiteral("msg-*.json")}, QDir::Files, QDir::Name));
        auto error = [&m](ms::Step step, int number, const QString &reason) {
            return ms::StepError{step, number,
                                 QStringLiteral("Mail to %1, %2: %3")
                                     .arg(ms::shownRecipient(m.recipient), ms::stepName(step), reason)};
        };
        switch (answers.value(m.recipient, otherwise)) {
        case Answer::Accept:
            delivered.append(m);
            return {};
        case Answer::SignOffFails:
            delivered.append(m);
            return {error(ms::Step::SignOff, ms::TransportBase + 28, QStringLiteral("time-out (curl 28)"))};
        case Answer::Down:
            return {
                error(ms::Step::SignOn, ms::TransportBase + 7, QStringLiteral("Couldn't connect (curl 7)")),
                error(ms::Step::Address, ms::NotSignedOn, QStringLiteral("not signed on")),
                error(ms::Step::Send, ms::NotSignedOn, QStringLiteral("not signed on")),
                error(ms::Step::SignOff, ms::NotSignedOn, QStringLiteral("not signed on"))};
        case Answer::Defer:
            return {error(ms::Step::Address, 451, QStringLiteral("the server replied \"451 4.3.0 later\"")),
                    error(ms::Step::Send, ms::NotRun, QStringLiteral("no recipient was accepted"))};
        case Answer::Refuse:
            return {error(ms::Step::Address, 550, QStringLiteral("the server replied \"550 5.1.1 unknown\"")),
                    error(ms::Step::Send, ms::NotRun, QStringLiteral("no recipient was accepted"))};
        }
        return {};
    }

    notify::Outbox::Transport transport()
    {
        return [this](const notify::OutboxMessage &m) { return send(m); };
    }
};

struct FakeClock
{
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(21, 0, 0));
    void advance(qint64 secs) { now = now.addSecs(secs); }
    notify::Outbox::Clock clock()
    {
        return [this] { return now; };
    }
};

// Everything the outbox emits and logs, as text lines in order:
// "error <n>", "handled <r> <0|1>", "queued <r>", "retry <r> <0|1>", "waiting <n>", "log <line>".
struct Recorder
{
    QStringList events;
    QList<QPair<int, QString>> errors;
    QStringList logLines;

    void attach(notify::Outbox &outbox)
    {
        QObject::connect(&outbox, &notify::Outbox::errorRaised, [this](int number, const QString &text) {
            events << QStringLiteral("error %1").arg(number);
            errors.append({number, text});
        });
        QObject::connect(&outbox, &notify::Outbox::recipientHandled,
                         [this](const QString &r, bool delivered) {
                             events << QStringLiteral("handled %1 %2").arg(r).arg(int(delivered));
                         });
        QObject::connect(&outbox, &notify::Outbox::recipientQueued,
                         [this](const QString &r) { events << QStringLiteral("queued %1").arg(r); });
        QObject::connect(&outbox, &notify::Outbox::retryHandled, [this](const QString &r, bool delivered) {
            events << QStringLiteral("retry %1 %2").arg(r).arg(int(delivered));
        });
        QObject::connect(&outbox, &notify::Outbox::waitingChanged,
                         [this](int n) { events << QStringLiteral("waiting %1").arg(n); });
        outbox.setLog([this](const QString &line) {
            events << QStringLiteral("log");
            logLines << line;
        });
    }

    // The events without the waiting counts and log markers.
    QStringList signalEvents() const
    {
        QStringList out;
        for (const QString &e : events) {
            if (!e.startsWith(QLatin1String("waiting")) && e != QLatin1String("log"))
                out << e;
        }
        return out;
    }

    QList<int> errorNumbers() const
    {
        QList<int> numbers;
        for (const auto &e : errors)
            numbers << e.first;
        return numbers;
    }

    void clear()
    {
        events.clear();
        errors.clear();
        logLines.clear();
    }
};

} // namespace outboxtest
