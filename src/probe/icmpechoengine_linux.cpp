#include "probe/icmpechoengine_linux.h"

#include "probe/icmpstatus.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace probe {

namespace {

constexpr qint64 NsPerMs = 1000000;
// Back-off after EAGAIN/ENOBUFS: long enough to let the queue drain, short enough not to matter.
constexpr int BackOffMs = 1;
// Messages read per activation, so that a flood cannot hold the event loop.
constexpr int MaxReadsPerTurn = 1024;
constexpr int SlotCount = 65536;

} // namespace

IcmpEchoEngine::IcmpEchoEngine(QObject *parent) : IcmpEchoEngine(Options(), parent) {}

IcmpEchoEngine::IcmpEchoEngine(const Options &options, QObject *parent)
    : EchoEngine(options.maxInFlight, MaxSequencesInFlight, options.timeoutMs,
                 options.neighbourSysctlDirectory, parent),
      m_options(options), m_timeoutNs(qint64(std::max(1, options.timeoutMs)) * NsPerMs), m_deadlineTimer(this)
{
    // A child, so that it moves along when the engine is moved to another thread.
    m_deadlineTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% late; time-outs should not.
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &IcmpEchoEngine::expireDeadlines);
}

IcmpEchoEngine::~IcmpEchoEngine()
{
    close();
}

bool IcmpEchoEngine::open()
{
    // Requests sent before open() stay queued and go out once the socket is there.
    if (m_socket.isOpen())
        close();
    m_reason.clear();
    if (!m_socket.open(m_options.kind)) {
        m_reason = m_socket.reason();
        return false;
    }
    m_scheduler.restart(RouteMemoryMs);
    m_slots.assign(size_t(SlotCount), Slot());
    m_nextSequence = 0;
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.descriptor(), QSocketNotifier::Read);
    // Read also fires for POLLERR alone, i.e. for an error queue entry; readSocket() drains both.
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &IcmpEchoEngine::readSocket);
    resumeSending();
    return true;
}

void IcmpEchoEngine::close()
{
    reset();
    m_notifier.reset();
    m_socket.close();
    m_deadlineTimer.stop();
    m_deadlines.clear();
    // Its memory too: a closed engine waits a whole interval, while the sweep's report is made.
    std::vector<Slot>().swap(m_slots);
}

void IcmpEchoEngine::sendBatch()
{
    const quint64 turn = epoch();
    QList<Completion> done;
    if (!m_socket.isOpen()) {
        failWaiting(done);
        emitAll(done);
        return;
    }
    // Replies that came in since the last turn go first: they free slots and buffer space. While
    // replies are still waiting, nothing more is sent: each new echo could add another reply to a
    // receive buffer that is not keeping up, and one that overflows loses replies.
    const bool readEmpty = drain(done);
    if (epoch() != turn)
        return;
    classifyWaiting(done);
    bool backOff = false;
    for (int sent = 0; readEmpty && sent < SendBatch;) {
        bool onLink = false;
        const EchoScheduler::Request *next = m_scheduler.next(onLink);
        if (!next)
            break;
        const EchoScheduler::Request request = *next;
        const quint32 slotMask = quint32(m_slots.size() - 1);
        while (m_slots[m_nextSequence & slotMask].busy)
            ++m_nextSequence;
        const quint16 sequence = m_nextSequence;
        QList<IcmpSocket::Event> pendingErrors;
        const qint64 realtime = IcmpSocket::realtimeNs();
        const qint64 monotonic = IcmpSocket::monotonicNs();
        const int error =
            m_socket.sendEcho(request.address, sequence, IcmpSocket::echoPayload(), pendingErrors);
        for (const IcmpSocket::Event &event : pendingErrors)
            handleEvent(event, done);
        if (error == EAGAIN || error == ENOBUFS) {
            // Back-pressure, not a verdict on the device: it stays queued and its time-out has not
            // started.
            backOff = true;
            break;
        }
        m_scheduler.pop();
        if (error == EBADF || error == ENOTSOCK || error == EFAULT) {
            fail(error, QStringLiteral("sending an echo request"));
            return;
        }
        if (error != 0) {
            done.append({request.requestId, sendErrorStatus(error), 0});
            continue;
        }
        ++m_nextSequence;
        ++sent;
        Slot &slot = m_slots[sequence & slotMask];
        slot.busy = true;
        slot.onLink = onLink;
        slot.sequence = sequence;
        slot.requestId = request.requestId;
        slot.address = request.address;
        slot.token = m_nextToken++;
        slot.sentRealtimeNs = realtime;
        slot.sentMonotonicNs = monotonic;
        m_scheduler.started(onLink);
        m_deadlines.push_back({monotonic + m_timeoutNs, sequence, slot.token});
    }
    armDeadlineTimer();
    // Once a bound is reached, a completion schedules the next batch.
    if (backOff && queued() > 0)
        scheduleSend(BackOffMs);
    else if (m_scheduler.canSend() || !readEmpty)
        scheduleSend(0);
    emitAll(done);
}

void IcmpEchoEngine::readSocket()
{
    QList<Completion> done;
    const quint64 turn = epoch();
    drain(done);
    if (epoch() != turn)
        return;
    resumeSending();
    armDeadlineTimer();
    emitAll(done);
}

bool IcmpEchoEngine::drain(QList<Completion> &done)
{
    if (!m_socket.isOpen())
        return true;
    IcmpSocket::Event event;
    int readError = 0;
    // The error queue first: reading it also clears the error pending on the socket.
    int reads = 0;
    while (reads < MaxReadsPerTurn && m_socket.readErrorQueue(event, readError)) {
        ++reads;
        handleEvent(event, done);
    }
    if (readError != 0) {
        fail(readError, QStringLiteral("reading ICMP errors"));
        return true;
    }
    bool empty = false;
    while (reads < MaxReadsPerTurn) {
        if (!m_socket.readData(event, readError)) {
            empty = true;
            break;
        }
        ++reads;
        handleEvent(event, done);
    }
    if (readError != 0)
        fail(readError, QStringLiteral("reading echo replies"));
    return empty;
}

quint32 IcmpEchoEngine::elapsedMs(const Slot &slot, qint64 kernelStampNs) const
{
    // The kernel's receive stamp is on the realtime clock; a clock step can make it meaningless, and
    // then the monotonic clock gives an upper bound (the time at which we read the reply).
    qint64 elapsed = kernelStampNs >= 0 ? kernelStampNs - slot.sentRealtimeNs : -1;
    if (elapsed < 0 || elapsed > m_timeoutNs)
        elapsed = IcmpSocket::monotonicNs() - slot.sentMonotonicNs;
    return quint32(std::max<qint64>(0, elapsed) / NsPerMs);
}

void IcmpEchoEngine::handleEvent(const IcmpSocket::Event &event, QList<Completion> &done)
{
    if (event.type != IcmpSocket::Event::EchoReply && event.type != IcmpSocket::Event::Error)
        return;
    if (m_slots.empty())
        return;
    const Slot &slot = m_slots[event.sequence & quint32(m_slots.size() - 1)];
    // Identifier was checked by the socket; the source must be the target too, or another host's
    // reply (or a late reply to a reused sequence number) would make a silent device look alive.
    if (!slot.busy || slot.sequence != event.sequence || slot.address != event.address)
        return;
    if (event.type == IcmpSocket::Event::EchoReply) {
        const qint64 elapsed = event.kernelStampNs >= 0 ? event.kernelStampNs - slot.sentRealtimeNs : -1;
        // Arrived (by the kernel's stamp) after the time-out: the device did not answer in time.
        if (elapsed > m_timeoutNs)
            return;
        finish(event.sequence, IpSuccess, elapsedMs(slot, event.kernelStampNs), done);
        return;
    }
    const qint32 status = event.localError != 0 ? sendErrorStatus(event.localError)
                                                : icmpErrorStatus(event.icmpType, event.icmpCode);
    finish(event.sequence, status, elapsedMs(slot, event.kernelStampNs), done);
}

void IcmpEchoEngine::finish(quint16 sequence, qint32 status, quint32 roundTripMs, QList<Completion> &done)
{
    Slot &slot = m_slots[sequence & quint32(m_slots.size() - 1)];
    done.append({slot.requestId, status, roundTripMs});
    slot.busy = false;
    m_scheduler.finished(slot.onLink);
}

void IcmpEchoEngine::expireDeadlines()
{
    const quint64 turn = epoch();
    QList<Completion> done;
    // Replies that arrived before the deadline but were not read yet still count.
    drain(done);
    if (epoch() != turn)
        return;
    const qint64 now = IcmpSocket::monotonicNs();
    const quint32 slotMask = quint32(m_slots.size() - 1);
    while (!m_deadlines.empty() && m_deadlines.front().monotonicNs <= now) {
        const Deadline deadline = m_deadlines.front();
        m_deadlines.pop_front();
        const Slot &slot = m_slots[deadline.sequence & slotMask];
        if (slot.busy && slot.token == deadline.token)
            finish(deadline.sequence, IpReqTimedOut, 0, done);
    }
    resumeSending();
    armDeadlineTimer();
    emitAll(done);
}

void IcmpEchoEngine::armDeadlineTimer()
{
    // Entries of finished requests are dropped lazily here.
    const quint32 slotMask = quint32(m_slots.size() - 1);
    while (!m_deadlines.empty()) {
        const Deadline &front = m_deadlines.front();
        const Slot &slot = m_slots[front.sequence & slotMask];
        if (slot.busy && slot.token == front.token)
            break;
        m_deadlines.pop_front();
    }
    if (m_deadlines.empty()) {
        m_deadlineTimer.stop();
        return;
    }
    // Re-arming a timer costs more than the rest of a turn; most turns leave the front unchanged.
    if (m_deadlineTimer.isActive() && m_armedDeadlineNs == m_deadlines.front().monotonicNs)
        return;
    m_armedDeadlineNs = m_deadlines.front().monotonicNs;
    const qint64 waitNs = m_armedDeadlineNs - IcmpSocket::monotonicNs();
    // Rounded up: firing early would only mean another turn.
    m_deadlineTimer.start(int(std::max<qint64>(0, (waitNs + NsPerMs - 1) / NsPerMs)));
}

void IcmpEchoEngine::fail(int error, const QString &what)
{
    // The socket is unusable: stop everything, then tell the sweep once. Outstanding requests end
    // with it, without completed(), as with close().
    close();
    m_reason = QStringLiteral("The ICMP socket failed while %1: %2")
                   .arg(what, QString::fromLocal8Bit(strerror(error)));
    emit failed(error, m_reason);
}

} // namespace probe
