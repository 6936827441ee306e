#pragma once

#include "probe/echoengine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

namespace probe {

// The echo service of a sweep on Windows: the IP Helper API's IcmpSendEcho2, which needs no
// administrator rights. Many echoes are in flight at once. Each reports its end with an
// asynchronous procedure call to the thread that sent it, which runs whenever that thread waits
// alertably, as Qt's event loop does on Windows: no thread of ours waits on the echoes, and the
// event loop stays free. The call only records the reply; completed() follows from the event loop.
//
// The contract and the bounds are those of the Linux engine (IcmpEchoEngine): exactly one
// completed() per send(), from the event loop, none after close(); status 0 with the round trip
// for a reply from the target, an IpStatus code for an error or IpReqTimedOut after the time-out;
// on-link echoes held to the bound that protects the neighbour table (EchoScheduler). A slot
// connected to completed() may send() and close(), but must not delete the engine.
class IcmpHelperEngine : public EchoEngine
{
    Q_OBJECT
public:
    // Echoes outstanding at once, whatever the route: each holds a reply buffer and a request in
    // the system's ICMP driver.
    static constexpr int MaxTotalInFlight = 8192;
    // Requests sent per turn of the event loop: each send is a call into the system (under wine a
    // round trip to its server), so a turn of a large sweep stays short.
    static constexpr int SendBatch = 64;
    // A turn also ends once its sends took this long: under wine every send waits for a round trip
    // through its server and its ICMP driver, which takes up to a millisecond when many echoes are
    // outstanding, and 64 of them would hold the event loop for tens of milliseconds.
    static constexpr int SendTurnMs = 4;
    // The system reports every echo's end itself, a time-out included. Should a report not come
    // this long after the echo's time-out, the echo ends as timed out all the same.
    static constexpr int ReportGraceMs = 2000;
    static constexpr int EchoTimeoutMs = 1000;

    struct Options
    {
        // Echoes in flight to on-link targets at most; clamped to 1..MaxTotalInFlight.
        int maxInFlight = DefaultMaxInFlight;
        int timeoutMs = EchoTimeoutMs;
    };

    explicit IcmpHelperEngine(QObject *parent = nullptr);
    explicit IcmpHelperEngine(const Options &options, QObject *parent = nullptr);
    ~IcmpHelperEngine() override;

    // Requests (send()) that find the engine closed complete with IpGeneralFailure, unless open()
    // comes before their turn.
    bool open() override;
    void close() override;

    bool isOpen() const { return m_handle != nullptr; }
    // Echoes the system may hold at once in this session, as far as the engine knows: the total
    // bound until the system ends an echo for want of resources, then what it held at that point.
    int systemCapacity() const { return m_capacity; }

private:
    struct Echo;
    // What the reports of the echoes of one open() reach: the engine, or nobody once it closed.
    struct Link
    {
        IcmpHelperEngine *engine = nullptr;
    };
    struct Guard
    {
        qint64 dueMs = 0;
        quint64 token = 0;
    };

    // The system's report of one echo (an asynchronous procedure call; x64 has one calling
    // convention, so the plain signature is the system's).
    static void onReport(void *context, void *ioStatus, unsigned long reserved);
    void sendBatch() override;
    void deliverReports();
    void expireGuards();
    void armGuardTimer();
    Completion completionOf(const Echo &echo) const;
    bool requeueRefused(const Echo &echo);
    void fail(unsigned long error, const QString &what);

    Options m_options;
    void *m_handle = nullptr;
    std::shared_ptr<Link> m_link;
    QTimer m_guardTimer;
    QElapsedTimer m_clock;
    // Echoes the system still owns and whose end has not been reported to the sweep, by token.
    QHash<quint64, Echo *> m_echoes;
    // Reports recorded by onReport(), waiting for the event loop.
    std::vector<Echo *> m_reports;
    bool m_reportsPosted = false;
    std::deque<Guard> m_guards; // sorted: every echo has the same time-out
    quint64 m_nextToken = 1;
    int m_capacity = MaxTotalInFlight;
};

} // namespace probe
