#include "probe/icmphelperengine_windows.h"

#include "probe/icmphelpercalls_windows.h"
#include "probe/icmpsocket.h"
#include "probe/icmpstatus.h"

#include <QMetaObject>

#include <algorithm>

namespace probe {

namespace {

// Back-off after the system ran short of resources for a send.
constexpr int BackOffMs = 10;

bool isIpStatus(DWORD value)
{
    return value >= DWORD(IpBufTooSmall) && value <= DWORD(IpGeneralFailure);
}

// Status for a send the system refused at once (IcmpSendEcho2's last error).
qint32 sendRefusalStatus(DWORD error)
{
    if (isIpStatus(error))
        return qint32(error);
    switch (error) {
    case ERROR_NETWORK_UNREACHABLE:
        return IpDestNetUnreachable;
    case ERROR_HOST_UNREACHABLE:
        return IpDestHostUnreachable;
    case ERROR_PROTOCOL_UNREACHABLE:
        return IpDestProtUnreachable;
    case ERROR_PORT_UNREACHABLE:
        return IpDestPortUnreachable;
    default:
        return IpGeneralFailure;
    }
}

} // namespace

struct IcmpHelperEngine::Echo
{
    std::shared_ptr<Link> link;
    quint64 requestId = 0;
    quint64 token = 0;
    quint32 address = 0;
    bool onLink = false;
    LONG ioStatus = 0;
    alignas(8) unsigned char reply[icmphelper::ReplyRoom] = {};
};

IcmpHelperEngine::IcmpHelperEngine(QObject *parent) : IcmpHelperEngine(Options(), parent) {}

IcmpHelperEngine::IcmpHelperEngine(const Options &options, QObject *parent)
    : EchoEngine(options.maxInFlight, MaxTotalInFlight, options.timeoutMs,
                 KernelRoutes::defaultSysctlDirectory(), parent),
      m_options(options), m_guardTimer(this)
{
    m_options.timeoutMs = std::max(1, options.timeoutMs);
    // A child, so that it moves along when the engine is moved to another thread.
    m_guardTimer.setSingleShot(true);
    connect(&m_guardTimer, &QTimer::timeout, this, &IcmpHelperEngine::expireGuards);
}

IcmpHelperEngine::~IcmpHelperEngine()
{
    close();
}

bool IcmpHelperEngine::open()
{
    // Requests sent before open() stay queued and go out once the service is there.
    if (isOpen())
        close();
    m_reason.clear();
    const HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) {
        m_reason = QStringLiteral("Cannot open the system's ICMP service (IcmpCreateFile): %1")
                       .arg(qt_error_string(int(GetLastError())));
        return false;
    }
    m_handle = handle;
    m_link = std::make_shared<Link>(Link{this});
    m_capacity = MaxTotalInFlight;
    m_clock.start();
    m_scheduler.restart(RouteMemoryMs);
    resumeSending();
    return true;
}

void IcmpHelperEngine::close()
{
    reset();
    // Echoes still with the system stay alive until it reports them; their reports then find no
    // engine and only free them. The memory of echoes it never reports (a thread that ends first)
    // is the price of never blocking here.
    if (m_link)
        m_link->engine = nullptr;
    m_link.reset();
    for (Echo *echo : m_reports)
        delete echo;
    m_reports.clear();
    m_echoes.clear();
    if (m_handle) {
        IcmpCloseHandle(m_handle);
        m_handle = nullptr;
    }
    m_guardTimer.stop();
    m_guards.clear();
}

void IcmpHelperEngine::onReport(void *context, void *ioStatus, unsigned long reserved)
{
    Q_UNUSED(reserved);
    auto *echo = static_cast<Echo *>(context);
    echo->ioStatus = icmphelper::reportStatus(ioStatus);
    IcmpHelperEngine *engine = echo->link->engine;
    if (!engine) {
        delete echo;
        return;
    }
    // This runs inside whatever alertable wait the thread is in, a nested event loop included:
    // record the report only, and leave the rest to the event loop.
    engine->m_reports.push_back(echo);
    if (!engine->m_reportsPosted) {
        engine->m_reportsPosted = true;
        QMetaObject::invokeMethod(engine, &IcmpHelperEngine::deliverReports, Qt::QueuedConnection);
    }
}

void IcmpHelperEngine::sendBatch()
{
    QList<Completion> done;
    if (!isOpen()) {
        failWaiting(done);
        emitAll(done);
        return;
    }
    classifyWaiting(done);
    static const QByteArray payload = IcmpSocket::echoPayload();
    const auto report = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&IcmpHelperEngine::onReport));
    bool backOff = false;
    const qint64 turnStart = m_clock.elapsed();
    for (int sent = 0; sent < SendBatch && m_scheduler.inFlight() < m_capacity;) {
        if (sent > 0 && m_clock.elapsed() - turnStart >= SendTurnMs)
            break;
        bool onLink = false;
        const EchoScheduler::Request *next = m_scheduler.next(onLink);
        if (!next)
            break;
        auto echo = std::make_unique<Echo>();
        echo->link = m_link;
        echo->requestId = next->requestId;
        echo->token = m_nextToken++;
        echo->address = next->address;
        echo->onLink = onLink;
        // Known before the call: the report must find it, however soon it comes.
        m_echoes.insert(echo->token, echo.get());
        SetLastError(NO_ERROR);
        const DWORD result =
            IcmpSendEcho2(m_handle, nullptr, report, echo.get(), IPAddr(next->address),
                          const_cast<char *>(payload.constData()), WORD(payload.size()), nullptr, echo->reply,
                          icmphelper::ReplyRoom, DWORD(m_options.timeoutMs));
        // The asynchronous form returns 0 with ERROR_IO_PENDING: sent, the report follows. A
        // non-zero result (an answer at once) is reported the same way.
        const DWORD error = result != 0 ? DWORD(ERROR_IO_PENDING) : GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_scheduler.pop();
            m_scheduler.started(onLink);
            m_guards.push_back({m_clock.elapsed() + m_options.timeoutMs + ReportGraceMs, echo->token});
            echo.release();
            ++sent;
            continue;
        }
        // Refused at once: the system holds nothing of it.
        m_echoes.remove(echo->token);
        if (icmphelper::isShortOfResources(error)) {
            // It stays queued and its time-out has not started.
            backOff = true;
            break;
        }
        const quint64 requestId = next->requestId;
        m_scheduler.pop();
        if (error == ERROR_INVALID_HANDLE) {
            fail(error, QStringLiteral("sending an echo request"));
            return;
        }
        done.append({requestId, sendRefusalStatus(error), 0});
    }
    armGuardTimer();
    // Once a bound is reached, a report schedules the next batch.
    if (backOff && queued() > 0)
        scheduleSend(BackOffMs);
    else if (m_scheduler.inFlight() < m_capacity && m_scheduler.canSend())
        scheduleSend(0);
    emitAll(done);
}

bool IcmpHelperEngine::requeueRefused(const Echo &echo)
{
    // Room comes back when one of ours ends; with none of ours left, waiting cannot help, and the
    // request ends with the system's verdict.
    if (m_scheduler.inFlight() == 0)
        return false;
    // Sent again later, as a new echo with a time-out of its own: a device the system never
    // finished waiting for must not look silent.
    m_scheduler.push(echo.requestId, echo.address);
    return true;
}

IcmpHelperEngine::Completion IcmpHelperEngine::completionOf(const Echo &echo) const
{
    if (icmphelper::endedForWantOfRoom(echo.ioStatus))
        return {echo.requestId, IpNoResources, 0};
    const DWORD replies = IcmpParseReplies(const_cast<unsigned char *>(echo.reply), icmphelper::ReplyRoom);
    if (replies == 0) {
        // No reply: the last error is the echo's status (a time-out, mostly).
        const DWORD status = GetLastError();
        return {echo.requestId, isIpStatus(status) ? qint32(status) : IpGeneralFailure, 0};
    }
    const auto *reply = reinterpret_cast<const ICMP_ECHO_REPLY *>(echo.reply);
    if (reply->Status == IP_SUCCESS) {
        // A reply counts only from the target itself, as on every platform: one from another host
        // would make a silent device look alive.
        if (quint32(reply->Address) != echo.address)
            return {echo.requestId, IpReqTimedOut, 0};
        return {echo.requestId, IpSuccess, quint32(reply->RoundTripTime)};
    }
    const qint32 status = isIpStatus(reply->Status) ? qint32(reply->Status) : IpGeneralFailure;
    return {echo.requestId, status, quint32(reply->RoundTripTime)};
}

void IcmpHelperEngine::deliverReports()
{
    m_reportsPosted = false;
    std::vector<Echo *> reports;
    reports.swap(m_reports);
    QList<Completion> done;
    bool refused = false;
    for (Echo *echo : reports) {
        // Not there any more: its guard ended it already.
        if (m_echoes.remove(echo->token) > 0) {
            m_scheduler.finished(echo->onLink);
            if (icmphelper::endedForWantOfRoom(echo->ioStatus) && requeueRefused(*echo))
                refused = true;
            else
                done.append(completionOf(*echo));
        }
        delete echo;
    }
    if (refused)
        m_capacity = icmphelper::roomAfterRefusal(m_scheduler.inFlight());
    resumeSending();
    armGuardTimer();
    emitAll(done);
}

void IcmpHelperEngine::expireGuards()
{
    QList<Completion> done;
    const qint64 now = m_clock.elapsed();
    while (!m_guards.empty() && m_guards.front().dueMs <= now) {
        const Guard guard = m_guards.front();
        m_guards.pop_front();
        Echo *echo = m_echoes.take(guard.token);
        if (!echo)
            continue;
        // The system still owns the echo; its report, should it come, frees it.
        m_scheduler.finished(echo->onLink);
        done.append({echo->requestId, IpReqTimedOut, 0});
    }
    resumeSending();
    armGuardTimer();
    emitAll(done);
}

void IcmpHelperEngine::armGuardTimer()
{
    // Guards of reported echoes are dropped lazily here.
    while (!m_guards.empty() && !m_echoes.contains(m_guards.front().token))
        m_guards.pop_front();
    if (m_guards.empty()) {
        m_guardTimer.stop();
        return;
    }
    if (m_guardTimer.isActive())
        return;
    m_guardTimer.start(int(std::max<qint64>(0, m_guards.front().dueMs - m_clock.elapsed())));
}

void IcmpHelperEngine::fail(unsigned long error, const QString &what)
{
    // The service is unusable: stop everything, then tell the sweep once. Outstanding requests end
    // with it, without completed(), as with close().
    close();
    m_reason = QStringLiteral("The ICMP service failed while %1: %2").arg(what, qt_error_string(int(error)));
    emit failed(int(error), m_reason);
}

} // namespace probe
