#include "probe/ttlechochannel.h"

#include "probe/icmphelpercalls_windows.h"
#include "probe/icmpsocket.h"
#include "probe/kernelroutes.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace probe {

namespace {

// Echoes with the system at once: each holds a reply buffer and a request in its ICMP driver. A
// trace of many paths waits for the oldest to end (EAGAIN) rather than exhaust either.
constexpr int MaxInFlight = 8192;

// Wait before sending again what the system ended for want of room while it held none of ours.
constexpr int RetryMs = 10;

// The system could take no more requests for now: not a verdict on the path.
bool isBackPressure(DWORD error)
{
    return icmphelper::isShortOfResources(error) || error == IP_NO_RESOURCES;
}

// The errno a refused send stands for, as the portable code knows it (the Linux kernel's word for
// the same refusal).
int refusalErrno(DWORD error)
{
    switch (error) {
    case ERROR_NETWORK_UNREACHABLE:
    case IP_DEST_NET_UNREACHABLE:
        return ENETUNREACH;
    case ERROR_HOST_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
        return EHOSTUNREACH;
    case ERROR_INVALID_PARAMETER:
    case IP_BAD_DESTINATION:
        return EINVAL;
    default:
        return EIO;
    }
}

// What an echo's report says about the hop, by its status. False: nothing (a time-out, mostly).
bool answerKind(DWORD status, HopAnswer::Kind &kind)
{
    switch (status) {
    case IP_SUCCESS:
        kind = HopAnswer::Reply;
        return true;
    // ICMP time exceeded, in transit or in reassembly, as Linux takes either.
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
        kind = HopAnswer::TimeExceeded;
        return true;
    // ICMP destination unreachable, whatever its code ("fragmentation needed" among them).
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE:
    case IP_PACKET_TOO_BIG:
        kind = HopAnswer::Unreachable;
        return true;
    default:
        return false;
    }
}

// IP Helper's IcmpSendEcho2 with the echo's time to live in its IP options; it needs no
// administrator rights. Each echo reports its end with an asynchronous procedure call to the
// thread that sent it, which runs whenever that thread waits alertably, as Qt's event loop does on
// Windows (the sweep's IcmpHelperEngine works the same way). A time-exceeded report names the
// router; a reply, the target; a time-out, nobody.
//
// An echo the system ended for want of room goes out again once there is room, with its full
// time-out, and the channel then holds itself to what the system still held of ours: otherwise
// the hops behind many silent ones would never be heard.
class HelperTtlEchoChannel : public TtlEchoChannel
{
public:
    ~HelperTtlEchoChannel() override { close(); }

    bool open(const std::vector<quint32> &targets, QObject *context, Ready ready) override
    {
        close();
        const HANDLE handle = IcmpCreateFile();
        if (handle == INVALID_HANDLE_VALUE) {
            m_reason = QStringLiteral("Cannot open the system's ICMP service (IcmpCreateFile): %1")
                           .arg(qt_error_string(int(GetLastError())));
            return false;
        }
        m_handle = handle;
        m_reason.clear();
        m_context = context;
        m_ready = std::move(ready);
        m_link = std::make_shared<Link>(Link{this});
        lookUpRoutes(targets);
        return true;
    }

    void close() override
    {
        // Echoes still with the system stay alive until it reports them; their reports then find
        // no channel and only free them.
        if (m_link)
            m_link->channel = nullptr;
        m_link.reset();
        for (Echo *echo : m_reports)
            delete echo;
        m_reports.clear();
        m_reportsPosted = false;
        m_answers.clear();
        m_refused.clear();
        m_retryArmed = false;
        m_inFlight = 0;
        m_capacity = MaxInFlight;
        m_noRoute.clear();
        m_ready = nullptr;
        m_context = nullptr;
        if (m_handle) {
            IcmpCloseHandle(m_handle);
            m_handle = nullptr;
        }
    }

    QString reason() const override { return m_reason; }

    int send(quint32 address, int hop, quint16 tag, int timeoutMs) override
    {
        if (!m_handle)
            return EBADF;
        if (const auto refused = m_noRoute.constFind(address); refused != m_noRoute.cend())
            return refused.value();
        // Those the system ended for want of room leave first, and a new one waits behind them.
        resendRefused();
        if (!m_refused.empty() || m_inFlight >= m_capacity)
            return EAGAIN;
        return transmit({address, hop, tag, std::max(1, timeoutMs)});
    }

    void poll(const Take &take) override
    {
        collectReports();
        std::vector<HopAnswer> answers;
        answers.swap(m_answers);
        for (const HopAnswer &answer : answers)
            take(answer);
    }

private:
    struct Link
    {
        HelperTtlEchoChannel *channel = nullptr;
    };
    // What send() was given, kept for a second time out.
    struct Outgoing
    {
        quint32 address = 0;
        int hop = 0;
        quint16 tag = 0;
        int timeoutMs = 0;
    };
    struct Echo
    {
        std::shared_ptr<Link> link;
        Outgoing outgoing;
        LONG ioStatus = 0;
        alignas(8) unsigned char reply[icmphelper::ReplyRoom] = {};
    };

    // 0 when it left; EAGAIN when the system took no more; otherwise the errno it stands for.
    int transmit(const Outgoing &outgoing)
    {
        static const QByteArray payload = IcmpSocket::echoPayload();
        const auto report = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&onReport));
        auto echo = std::make_unique<Echo>();
        echo->link = m_link;
        echo->outgoing = outgoing;
        IP_OPTION_INFORMATION options{};
        options.Ttl = UCHAR(outgoing.hop);
        SetLastError(NO_ERROR);
        const DWORD result =
            IcmpSendEcho2(m_handle, nullptr, report, echo.get(), IPAddr(outgoing.address),
                          const_cast<char *>(payload.constData()), WORD(payload.size()), &options,
                          echo->reply, icmphelper::ReplyRoom, DWORD(outgoing.timeoutMs));
        // The asynchronous form returns 0 with ERROR_IO_PENDING: sent, the report follows. A
        // non-zero result (an answer at once) is reported the same way.
        const DWORD error = result != 0 ? DWORD(ERROR_IO_PENDING) : GetLastError();
        if (error == ERROR_IO_PENDING) {
            echo.release();
            ++m_inFlight;
            return 0;
        }
        // Refused at once: the system holds nothing of it.
        if (isBackPressure(error))
            return EAGAIN;
        return refusalErrno(error);
    }

    void resendRefused()
    {
        // The room is someone else's (none of ours was left to end): only time brings it back, and
        // each echo sent into a full system still goes out on the wire.
        if (m_retryArmed)
            return;
        while (!m_refused.empty() && m_inFlight < m_capacity) {
            if (transmit(m_refused.front()) == EAGAIN)
                break;
            // Sent, or refused for good (its route went away since its first time out): then the
            // hop stays unanswered, as an echo lost on the way would.
            m_refused.pop_front();
        }
        // Room comes back when one of ours ends, and its report brings us back here.
        if (!m_refused.empty() && m_inFlight == 0)
            armRetry();
    }

    void armRetry()
    {
        if (m_retryArmed)
            return;
        m_retryArmed = true;
        QTimer::singleShot(RetryMs, m_context, [link = m_link] {
            if (!link->channel)
                return;
            link->channel->m_retryArmed = false;
            link->channel->resendRefused();
        });
    }

    // Addresses without a route fail every send as a Linux send would, without asking the ICMP
    // service, which would only say so after a round through its driver.
    void lookUpRoutes(const std::vector<quint32> &targets)
    {
        KernelRoutes routes;
        std::vector<RouteDecision> decisions;
        // A failed lookup leaves it to the sends to fail.
        if (!routes.lookup(targets, decisions))
            return;
        for (size_t i = 0; i < decisions.size(); ++i) {
            if (decisions[i].kind == RouteDecision::NoRoute)
                m_noRoute.insert(targets[i], decisions[i].error != 0 ? decisions[i].error : ENETUNREACH);
        }
    }

    // The system's report of one echo (an asynchronous procedure call; x64 has one calling
    // convention, so the plain signature is the system's).
    static void onReport(void *context, void *ioStatus, unsigned long reserved)
    {
        Q_UNUSED(reserved);
        auto *echo = static_cast<Echo *>(context);
        echo->ioStatus = icmphelper::reportStatus(ioStatus);
        HelperTtlEchoChannel *channel = echo->link->channel;
        if (!channel) {
            delete echo;
            return;
        }
        // This runs inside whatever alertable wait the thread is in, a nested event loop included:
        // record the report only, and leave the rest to the event loop.
        channel->m_reports.push_back(echo);
        if (!channel->m_reportsPosted) {
            channel->m_reportsPosted = true;
            QMetaObject::invokeMethod(
                channel->m_context,
                [link = echo->link] {
                    if (link->channel)
                        link->channel->deliver();
                },
                Qt::QueuedConnection);
        }
    }

    void deliver()
    {
        m_reportsPosted = false;
        collectReports();
        if (m_ready)
            m_ready();
    }

    // Sorts the reports into answers and echoes to send again; the room a report frees goes to
    // the latter at once, whether or not anyone polls.
    void collectReports()
    {
        std::vector<Echo *> reports;
        reports.swap(m_reports);
        bool refused = false;
        for (Echo *echo : reports) {
            --m_inFlight;
            HopAnswer answer;
            if (icmphelper::endedForWantOfRoom(echo->ioStatus)) {
                m_refused.push_back(echo->outgoing);
                refused = true;
            } else if (answerOf(*echo, answer)) {
                m_answers.push_back(answer);
            }
            delete echo;
        }
        if (refused) {
            m_capacity = icmphelper::roomAfterRefusal(m_inFlight);
            if (m_inFlight == 0)
                armRetry();
        }
        resendRefused();
    }

    static bool answerOf(Echo &echo, HopAnswer &answer)
    {
        const DWORD replies = IcmpParseReplies(echo.reply, icmphelper::ReplyRoom);
        const auto *reply = reinterpret_cast<const ICMP_ECHO_REPLY *>(echo.reply);
        // Without a reply proper (an error or a time-out) the last error is the echo's status; the
        // reply's address still names who sent the error.
        const DWORD status = replies != 0 ? DWORD(reply->Status) : GetLastError();
        if (!answerKind(status, answer.kind))
            return false;
        answer.tag = echo.outgoing.tag;
        answer.destination = echo.outgoing.address;
        answer.from = quint32(reply->Address);
        return true;
    }

    HANDLE m_handle = nullptr;
    QString m_reason;
    QObject *m_context = nullptr;
    Ready m_ready;
    std::shared_ptr<Link> m_link;
    // Reports recorded by onReport(), waiting for the event loop or poll().
    std::vector<Echo *> m_reports;
    bool m_reportsPosted = false;
    // Answers sorted out of the reports, waiting for poll().
    std::vector<HopAnswer> m_answers;
    // Echoes the system ended for want of room, oldest first.
    std::deque<Outgoing> m_refused;
    bool m_retryArmed = false;
    int m_inFlight = 0;
    int m_capacity = MaxInFlight;
    // Targets the route lookup found no route to, with the errno a send there fails with.
    QHash<quint32, int> m_noRoute;
};

} // namespace

std::unique_ptr<TtlEchoChannel> makeTtlEchoChannel()
{
    return std::make_unique<HelperTtlEchoChannel>();
}

} // namespace probe
