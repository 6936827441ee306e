/*
 * Keeps alert mails in a folder until they are sent, refused for good or too old, and tries them
 * again in order. sendAlert writes its messages to files first and then attempts them, while
 * retryWaiting attempts those that are due; both go through attemptQueue, which works through one
 * recipient's messages from the oldest on, and attempt, which acts on the outcome. m_entries
 * mirrors the files in ascending sequence order, and the merging and queueing rely on that order.
 * open() has to run before alerts can be kept. A message that cannot be kept gets a single
 * attempt.
 */
#include "notify/outbox.h"

#include "notify/attemptoutcome.h"
#include "notify/mailmessage.h"
#include "notify/reportmerge.h"
#include "notify/retryschedule.h"

#include <cstdio>

namespace notify {

namespace {

using mailsequence::StepError;

QString timeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Shows two units at most: 125 gives "2 min 5 s" and 3725 gives "1 h 2 min". A negative span, as
// after the clock was set back, counts as 0.
QString durationText(qint64 secs)
{
    secs = qMax<qint64>(0, secs);
    if (secs < 60)
        return QStringLiteral("%1 s").arg(secs);
    if (secs < 3600)
        return QStringLiteral("%1 min %2 s").arg(secs / 60).arg(secs % 60);
    return QStringLiteral("%1 h %2 min").arg(secs / 3600).arg(secs % 3600 / 60);
}

QString kindText(MessageKind kind)
{
    return kind == MessageKind::AllClear ? QStringLiteral("all-clear") : QStringLiteral("failure report");
}

// The error that caused an attempt's failure: the first one that does not merely follow another.
QString causeOf(const QList<StepError> &errors)
{
    for (const StepError &error : errors) {
        // NotSignedOn and NotRun are consequences of an earlier step, and a failed sign off says
        // nothing about the delivery. If nothing else is found, the first error has to serve.
        if (error.step != mailsequence::Step::SignOff && error.number != mailsequence::NotSignedOn &&
            error.number != mailsequence::NotRun)
            return error.description;
    }
    return errors.isEmpty() ? QString() : errors.first().description;
}

} // namespace

// The abort flag is not owned and must outlive this object. The default log stamps its lines with
// the system time, not with m_clock, and flushes so that a line is out before the next step.
Outbox::Outbox(const std::atomic<bool> *abort, QObject *parent)
    : QObject(parent), m_abort(abort), m_clock([] { return QDateTime::currentDateTime(); }),
      m_log([](const QString &line) {
          const QByteArray text = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() +
                                  " outbox: " + line.toUtf8() + '\n';
          std::fputs(text.constData(), stderr);
          std::fflush(stderr);
      })
{}

// Creation, due and expiry times all come from this clock, so a replacement moves them together.
void Outbox::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

// log() calls the function without a check, so it must be callable.
void Outbox::setLog(Log log)
{
    m_log = std::move(log);
}

void Outbox::log(const QString &line) const
{
    m_log(line);
}

// Starts afresh: entries of an earlier folder leave memory, and sequence numbers go on after the
// highest one loaded. With files numbered 4 and 7 the next message gets 8, which puts it behind
// both.
void Outbox::open(const QString &folder, int hours)
{
    m_folder = OutboxFolder(folder);
    m_hours = qBound(0, hours, MaxHours);
    m_entries.clear();
    m_nextSequence = 1;
    m_folderProblemReported = false;
    if (isOn()) {
        QStringList notes;
        const QList<OutboxFolder::Entry> loaded = m_folder.load(&notes);
        for (const QString &note : std::as_const(notes))
            log(note);
        for (const OutboxFolder::Entry &entry : loaded) {
            m_entries.append({entry.fileName, entry.message});
            m_nextSequence = qMax(m_nextSequence, entry.message.sequence + 1);
        }
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
            return a.message.sequence < b.message.sequence;
        });
        if (!m_entries.isEmpty())
            log(QStringLiteral("%1 waiting message(s) found in '%2'").arg(m_entries.size()).arg(folder));
    }
    m_reportedCount = waitingMessages();
    // Emitted even when the number is unchanged, so that listeners start from the right value.
    emit waitingChanged(m_reportedCount);
}

QList<OutboxMessage> Outbox::waiting() const
{
    QList<OutboxMessage> messages;
    for (const Entry &entry : m_entries)
        messages.append(entry.message);
    return messages;
}

void Outbox::noteCount()
{
    if (waitingMessages() == m_reportedCount)
        return;
    m_reportedCount = waitingMessages();
    emit waitingChanged(m_reportedCount);
}

// Positions shift whenever an entry is dropped, so the other methods pass sequence numbers around
// and look the position up again just before use.
qsizetype Outbox::indexOf(qint64 sequence) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).message.sequence == sequence)
            return i;
    }
    return -1;
}

// Returns the numbers from the oldest to the newest as a list of its own, so that a caller can
// drop entries while walking it.
QList<qint64> Outbox::queueOf(const QString &recipient) const
{
    QList<qint64> queue;
    for (const Entry &entry : m_entries) {
        if (entry.message.recipient == recipient)
            queue.append(entry.message.sequence);
    }
    return queue;
}

// Uses up a sequence number even if the message is not stored later. The Message-ID and date are
// fixed here, which makes every later attempt the same message to its recipient. nextAttempt
// equals the creation time, so a message that was stored but not yet tried is due at once.
OutboxMessage Outbox::makeMessage(MessageKind kind, const QString &recipient, const QString &subject,
                                  const QString &body, const QString &account, const QDateTime &now,
                                  int stormThreshold)
{
    OutboxMessage m;
    m.sequence = m_nextSequence++;
    m.kind = kind;
    m.recipient = recipient;
    m.account = account;
    m.subject = subject;
    m.body = body;
    if (kind == MessageKind::FailureReport)
        m.stormThreshold = qMax(0, stormThreshold);
    m.date = now;
    m.messageId = newMessageId(senderAddress(account));
    m.created = now.toUTC();
    m.nextAttempt = m.created;
    return m;
}

// Folds the waiting reports for this recipient into `message`, walking back from the newest. With
// report 1, all-clear 2 and reports 3 and 4 waiting, a new report takes in 4 and 3 and stops at 2.
// Nothing is dropped here; `merged` tells the caller which entries to drop once the result is
// stored.
void Outbox::mergeWaiting(OutboxMessage &message, QList<qint64> *merged, const QList<qint64> &thisCall) const
{
    if (message.kind != MessageKind::FailureReport)
        return;
    const QList<qint64> queue = queueOf(message.recipient);
    QList<QStringList> newestFirst; // the new report's lines come first, once there is a merge
    int replaces = 0;
    QDateTime since;
    for (auto it = queue.crbegin(); it != queue.crend(); ++it) {
        const OutboxMessage &older = m_entries.at(indexOf(*it)).message;
        // What came before an all-clear stays before it; an earlier entry of the same call is a
        // message of its own.
        if (older.kind == MessageKind::AllClear || thisCall.contains(*it))
            break;
        newestFirst.append(older.reportDeviceLines());
        // A report that is itself a merge brings its own count along: one that replaced 2 adds 3.
        // Its replacesSince likewise reaches further back than its creation time.
        replaces += 1 + older.replaces;
        const QDateTime olderSince = older.replaces > 0 ? older.replacesSince : older.created;
        if (!since.isValid() || olderSince < since)
            since = olderSince;
        merged->append(*it);
    }
    if (merged->isEmpty())
        return;
    newestFirst.prepend(message.reportDeviceLines());
    message.deviceLines = mergeReportLines(newestFirst);
    message.replaces = replaces;
    message.replacesSince = since;
    message.body = mergedReportBody(message.deviceLines, replaces, since);
}

// A successful write arms the folder report again, so a later failure is announced anew.
bool Outbox::store(const Entry &entry)
{
    QString error;
    if (!m_folder.write(entry.fileName, entry.message, &error)) {
        folderProblem(error);
        return false;
    }
    m_folderProblemReported = false;
    return true;
}

// A file that cannot be removed is reported, yet the entry leaves memory all the same, so the
// message is not attempted again from this list.
void Outbox::drop(qint64 sequence)
{
    const qsizetype index = indexOf(sequence);
    if (index < 0)
        return;
    QString error;
    if (!m_folder.remove(m_entries.at(index).fileName, &error))
        folderProblem(error);
    m_entries.removeAt(index);
    noteCount();
}

// Reports the first problem of a series; the rest stay silent until a write succeeds or open()
// runs.
void Outbox::folderProblem(const QString &reason)
{
    if (m_folderProblemReported)
        return;
    m_folderProblemReported = true;
    emit errorRaised(
        mailsequence::OutboxUnwritable,
        QStringLiteral("The outbox cannot be written: %1. An alert that cannot be sent at once is "
                       "not kept for a retry.")
            .arg(reason));
}

// The limit itself counts as expired: with 24 hours, a message made at 10:00 is given up from
// 10:00 the next day.
bool Outbox::expired(const OutboxMessage &message, const QDateTime &now) const
{
    return message.created.addSecs(qint64(m_hours) * 3600) <= now;
}

void Outbox::expire(qint64 sequence)
{
    // A copy, because drop() removes the entry that the text below still describes.
    const OutboxMessage message = m_entries.at(indexOf(sequence)).message;
    drop(sequence);
    emit errorRaised(
        mailsequence::RetryExpired,
        QStringLiteral("Mail to %1: the %2 made %3 could not be sent within %4 hours and is given "
                       "up; last failure: %5")
            .arg(mailsequence::shownRecipient(message.recipient), kindText(message.kind),
                 timeText(message.created))
            .arg(m_hours)
            .arg(message.lastError.isEmpty() ? QStringLiteral("none") : message.lastError));
}

// Works in two passes: the first stores a message for each recipient, the second attempts them. An
// abort ends the second pass, and what was stored but not attempted stays in the outbox.
void Outbox::sendAlert(const Transport &transport, MessageKind kind, const QString &subject,
                       const QString &body, const QString &account, const QStringList &recipients,
                       int stormThreshold)
{
    struct Planned
    {
        QString recipient;
        qint64 sequence = 0; // 0: not kept
        OutboxMessage unkept;
    };
    const QDateTime now = m_clock();
    QList<Planned> planned;
    // Every message is in its file before the first attempt: a kill during the attempts loses none.
    // A recipient listed twice gets a message per entry, as without the outbox.
    QList<qint64> thisCall;
    for (const QString &recipient : recipients) {
        OutboxMessage message = makeMessage(kind, recipient, subject, body, account, now, stormThreshold);
        if (!isOn()) {
            planned.append({recipient, 0, message});
            continue;
        }
        // The merge works on a copy. If storing fails, the plain message goes out alone and the
        // older reports keep waiting in their own files.
        OutboxMessage merged = message;
        QList<qint64> replaced;
        mergeWaiting(merged, &replaced, thisCall);
        const Entry entry{OutboxFolder::newFileName(merged.sequence), merged};
        if (!store(entry)) {
            planned.append({recipient, 0, message});
            continue;
        }
        m_entries.append(entry);
        noteCount();
        // The replaced reports go after the merged one is on disk. In the other order, a kill in
        // between would lose them.
        for (const qint64 sequence : std::as_const(replaced))
            drop(sequence);
        // Marks the message as belonging to this call, so that a second entry for the same
        // recipient does not absorb it.
        thisCall.append(merged.sequence);
        planned.append({recipient, merged.sequence, {}});
    }

    // Recipients whose message of this call still waits: a later entry for them waits behind it
    // without another attempt now.
    QStringList blocked;
    for (const Planned &p : std::as_const(planned)) {
        if (aborted())
            return;
        if (p.sequence != 0) {
            if (blocked.contains(p.recipient)) {
                emit recipientHandled(p.recipient, false);
                emit recipientQueued(p.recipient);
                continue;
            }
            attemptQueue(transport, p.recipient, p.sequence, false);
            // Still in the list after its turn means it was not sent and not refused.
            if (indexOf(p.sequence) >= 0)
                blocked.append(p.recipient);
            continue;
        }
        // Older messages for this recipient get their turn first. Passing 0 says that none of the
        // queue belongs to this call, so they report through retryHandled(). The unkept message is
        // then sent even if an older one still waits.
        if (isOn() && !attemptQueue(transport, p.recipient, 0, false))
            return;
        if (attemptUnkept(transport, p.unkept) == Result::Aborted)
            return;
    }
}

void Outbox::retryWaiting(const Transport &transport)
{
    if (!isOn())
        return;
    // Collected beforehand, because attemptQueue changes m_entries while it runs.
    QStringList order; // recipients by their oldest waiting message
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!order.contains(entry.message.recipient))
            order.append(entry.message.recipient);
    }
    for (const QString &recipient : std::as_const(order)) {
        if (!attemptQueue(transport, recipient, 0, true))
            return;
    }
}

// Attempts one recipient's messages in order and stops at the first that has to wait, so a later
// message does not overtake it. newSequence names the message of the current call, or is 0.
// dueOnly leaves the queue alone until its oldest message is due. Returns false when aborted.
bool Outbox::attemptQueue(const Transport &transport, const QString &recipient, qint64 newSequence,
                          bool dueOnly)
{
    bool contacted = !dueOnly;
    bool reachedNew = newSequence == 0;
    for (const qint64 sequence : queueOf(recipient)) {
        if (aborted())
            return false;
        const qsizetype index = indexOf(sequence);
        // The list was taken at the start; a number dropped since then is skipped.
        if (index < 0)
            continue;
        const bool isNew = sequence == newSequence;
        const QDateTime now = m_clock();
        // The message of this call gets its attempt whatever the hour limit; older ones past it
        // are given up without one.
        if (!isNew && expired(m_entries.at(index).message, now)) {
            expire(sequence);
            continue;
        }
        if (!contacted && m_entries.at(index).message.nextAttempt > now)
            break; // the oldest message is not due: the whole queue waits behind it
        // After one attempt the due times of the following messages no longer matter: if the first
        // one went through, the rest are tried right behind it.
        contacted = true;
        reachedNew = reachedNew || isNew;
        const Result result = attempt(transport, sequence, isNew);
        if (result == Result::Aborted)
            return false;
        // Behind the new message come only later entries of its own call; they have their turn.
        if (result == Result::Waiting || isNew)
            break;
    }
    if (!reachedNew) {
        // Behind an older message that still waits.
        emit recipientHandled(recipient, false);
        emit recipientQueued(recipient);
    }
    return true;
}

// Makes one attempt and updates the entry to match. `thisCall` picks the signal that reports the
// result, and `first` decides whether the errors of the single steps are raised. The entry must
// exist.
Outbox::Result Outbox::attempt(const Transport &transport, qint64 sequence, bool thisCall)
{
    OutboxMessage message = m_entries.at(indexOf(sequence)).message;
    const QList<StepError> errors = transport(message);
    // Checked before anything changes, so an attempt that was cut short is not counted and the
    // message stays as it was.
    if (aborted())
        return Result::Aborted;
    const QDateTime now = m_clock();
    const bool first = message.attempts == 0;
    const QString shown = mailsequence::shownRecipient(message.recipient);
    const auto raiseSteps = [this, &errors] {
        for (const StepError &error : errors)
            emit errorRaised(error.number, error.description);
    };
    const auto handled = [&](bool delivered) {
        if (thisCall)
            emit recipientHandled(message.recipient, delivered);
        else
            emit retryHandled(message.recipient, delivered);
    };

    switch (classifyAttempt(errors)) {
    case AttemptOutcome::Delivered:
        drop(sequence);
        if (first)
            raiseSteps(); // a failed sign off, as without the outbox
        // attempts counts the failures so far, hence the + 1. A message from an earlier call can
        // be on its first attempt here, when it was stored but not reached then; it is logged as
        // late too.
        if (!first || !thisCall)
            log(QStringLiteral("the %1 to %2 made %3 is sent, %4 late (attempt %5)")
                    .arg(kindText(message.kind), shown, timeText(message.created),
                         durationText(message.created.secsTo(now)))
                    .arg(message.attempts + 1));
        else if (message.replaces > 0)
            // What waited goes out inside this one.
            log(QStringLiteral("the %1 to %2 is sent with %3 waiting report(s) merged into it, the oldest "
                               "made %4, %5 late")
                    .arg(kindText(message.kind), shown)
                    .arg(message.replaces)
                    .arg(timeText(message.replacesSince), durationText(message.replacesSince.secsTo(now))));
        handled(true);
        return Result::Delivered;
    case AttemptOutcome::Transient: {
        // Counted before the delay is worked out, so the first failure asks for the delay of
        // attempt 1.
        message.attempts += 1;
        message.lastError = causeOf(errors);
        message.nextAttempt = now.toUTC().addSecs(retryDelaySecs(message.attempts));
        Entry &entry = m_entries[indexOf(sequence)];
        entry.message = message;
        store(entry); // on failure the old file stays whole and the message goes on waiting
        // Step errors are raised for the first failure; later ones go to the log, so a long outage
        // does not raise the same errors at each retry.
        if (first)
            raiseSteps();
        else
            log(QStringLiteral("the %1 to %2 still waits after attempt %3 (%4); next attempt not before %5")
                    .arg(kindText(message.kind), shown)
                    .arg(message.attempts)
                    .arg(message.lastError, timeText(message.nextAttempt)));
        handled(false);
        if (thisCall)
            emit recipientQueued(message.recipient);
        return Result::Waiting;
    }
    case AttemptOutcome::Permanent:
        drop(sequence);
        // On a later attempt one RetryRefused error with the cause stands in for the step errors.
        if (first)
            raiseSteps();
        else
            emit errorRaised(
                mailsequence::RetryRefused,
                QStringLiteral("Mail to %1: the waiting %2 made %3 was refused and is not sent "
                               "again: %4")
                    .arg(shown, kindText(message.kind), timeText(message.created), causeOf(errors)));
        handled(false);
        return Result::Dropped;
    }
    // An outcome outside the three cases leaves the message waiting.
    return Result::Waiting;
}

// Sends a message that has no file. A passing failure ends it just like a refusal, since there is
// nothing to retry from. Errors are raised even on delivery, as a failed sign off can accompany
// it.
Outbox::Result Outbox::attemptUnkept(const Transport &transport, const OutboxMessage &message)
{
    const QList<StepError> errors = transport(message);
    if (aborted())
        return Result::Aborted;
    for (const StepError &error : errors)
        emit errorRaised(error.number, error.description);
    const bool delivered = classifyAttempt(errors) == AttemptOutcome::Delivered;
    emit recipientHandled(message.recipient, delivered);
    return delivered ? Result::Delivered : Result::Dropped;
}

} // namespace notify
