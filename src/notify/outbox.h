#pragma once

#include "notify/mailsender.h"
#include "notify/mailsequence.h"
#include "notify/outboxfolder.h"
#include "notify/outboxmessage.h"

#include <QDateTime>
#include <QObject>

#include <atomic>
#include <functional>

namespace notify {

// Alerts that could not reach a recipient for a passing reason, kept in a folder and tried again
// later, so that no alert is lost to a mail server that is down for a while.
//
// Every alert message is written to the folder before its first attempt and removed once the
// server has taken it; a kill at any moment loses nothing, and only the message in flight at
// the kill may go out twice (with the same Date and Message-ID, so the recipient's mail program
// can tell). A message that failed for a passing reason (AttemptOutcome::Transient) waits; one
// refused for good is removed.
//
// Rules:
// - Order: a recipient's messages go out in the order they were made; a message never overtakes
//   an older one to the same recipient. Whenever the server is contacted for a recipient (a new
//   alert for it, or its oldest message falling due), its queue is tried in order right then, up
//   to the first message that fails (for a new alert: up to that alert).
// - Schedule: retryWaiting() tries a recipient's queue when its oldest message is due: 30 s
//   after its first failed attempt, then after 1, 2, 4, 8 minutes, then every 15 minutes
//   (retryDelaySecs), until it is sent or `hours` have passed since it was made.
// - Merging: a new failure report takes in the failure reports waiting for the same recipient
//   after that recipient's newest waiting all-clear (never an older one, so an all-clear never
//   ends up ahead of the report it clears): one line per device, the newest, and a last line
//   telling how many reports it replaces and since when. It is a new message (new Date and
//   Message-ID).
// - Reports: the first failed attempt of a message gives its step errors through errorRaised(),
//   as a message without the outbox does; later failed attempts give a line on standard error
//   only. A waiting message refused for good or given up after `hours` gives one errorRaised()
//   (RetryRefused, RetryExpired). A folder that cannot be written gives one errorRaised()
//   (OutboxUnwritable) until a write succeeds again; a message that cannot be kept is sent once
//   at once, as without the outbox, even ahead of waiting ones (it cannot wait behind them).
// - recipientHandled()/recipientQueued() belong to the messages of the sendAlert() call;
//   every other attempt ends in retryHandled().
// - A recipient listed twice in one call gets a message per entry; they are not merged.
//
// Lives on the mail worker thread; the transport blocks.
class Outbox : public QObject
{
    Q_OBJECT
public:
    // Sends one message (all attempts of a message pass the same Date and Message-ID).
    using Transport = std::function<QList<mailsequence::StepError>(const OutboxMessage &)>;
    using Clock = std::function<QDateTime()>;
    using Log = std::function<void(const QString &line)>;

    static constexpr int MaxHours = 168;

    // `abort` (optional) stops the work between and after attempts; a message whose attempt
    // was cut short stays as it was in its file.
    explicit Outbox(const std::atomic<bool> *abort = nullptr, QObject *parent = nullptr);

    void setClock(Clock clock);
    // Where the lines for standard error go (default: standard error, time-stamped).
    void setLog(Log log);

    // Switches to `folder` (empty = off) keeping messages for `hours` (0 = off, at most MaxHours)
    // and loads the messages waiting there; emits waitingChanged() in any case. Switched off, the
    // files stay where they are and wait for the outbox to be switched on again.
    void open(const QString &folder, int hours);
    bool isOn() const { return !m_folder.path().isEmpty() && m_hours > 0; }
    QString folder() const { return m_folder.path(); }

    int waitingMessages() const { return int(m_entries.size()); }
    // The waiting messages in the order they go out per recipient (creation order).
    QList<OutboxMessage> waiting() const;

    // `stormThreshold` goes with a failure report (OutboxMessage::stormThreshold); a merged report
    // takes that of the newest.
    void sendAlert(const Transport &transport, MessageKind kind, const QString &subject, const QString &body,
                   const QString &account, const QStringList &recipients, int stormThreshold = 0);
    void retryWaiting(const Transport &transport);

signals:
    void errorRaised(int number, const QString &description);
    void recipientHandled(const QString &recipient, bool delivered);
    void recipientQueued(const QString &recipient);
    void retryHandled(const QString &recipient, bool delivered);
    void waitingChanged(int messages);

private:
    struct Entry
    {
        QString fileName;
        OutboxMessage message;
    };
    enum class Result { Delivered, Waiting, Dropped, Aborted };

    bool aborted() const { return m_abort && m_abort->load(); }
    OutboxMessage makeMessage(MessageKind kind, const QString &recipient, const QString &subject,
                              const QString &body, const QString &account, const QDateTime &now,
                              int stormThreshold);
    // Failure reports of `thisCall` (earlier entries of the same call) are never merged.
    void mergeWaiting(OutboxMessage &message, QList<qint64> *merged, const QList<qint64> &thisCall) const;
    QList<qint64> queueOf(const QString &recipient) const;
    qsizetype indexOf(qint64 sequence) const;
    bool store(const Entry &entry);
    void drop(qint64 sequence);
    bool expired(const OutboxMessage &message, const QDateTime &now) const;
    void expire(qint64 sequence);
    // Tries the recipient's queue in order from its oldest message; `newSequence` is this call's
    // message (0 = none). `dueOnly`: start only when the oldest message is due.
    bool attemptQueue(const Transport &transport, const QString &recipient, qint64 newSequence, bool dueOnly);
    Result attempt(const Transport &transport, qint64 sequence, bool thisCall);
    Result attemptUnkept(const Transport &transport, const OutboxMessage &message);
    void folderProblem(const QString &reason);
    void noteCount();
    void log(const QString &line) const;

    const std::atomic<bool> *m_abort = nullptr;
    Clock m_clock;
    Log m_log;
    OutboxFolder m_folder;
    int m_hours = 0;
    QList<Entry> m_entries; // in sequence order
    qint64 m_nextSequence = 1;
    bool m_folderProblemReported = false;
    int m_reportedCount = -1;
};

} // namespace notify
