#pragma once

#include "probe/pathtrace.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace probe {

class TtlEchoChannel;
struct HopAnswer;

// Traces the paths to many addresses at once with TTL-limited echoes, hops 1 to MaxHops, through
// the platform's ICMP service (TtlEchoChannel: an ICMP socket of its own on Linux, IP Helper's
// IcmpSendEcho2 on Windows). Every hop of every address is sent at once; the routers on the way
// answer with ICMP time-exceeded, which names the router.
//
// A wave of echoes waits one echo time-out. Routers limit the ICMP messages they send (Linux: a
// burst of six, then one a second per destination), so a wave that left a gap (a hop that did not
// answer below one that did, for any address) is followed by another one for every hop still
// unanswered; otherwise the trace ends there. Every trace ends within BudgetMs, earlier when every
// address's path has its end (the target or a router refusing to go on) and no gap below it.
//
// One trace at a time: start() while one runs is refused.
class PathTracer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxHops = 30;
    static constexpr int BudgetMs = 3000;
    // Shorter than a device echo's time-out: a router's answer that takes longer is lost anyway in
    // the noise of an outage, and the report should not wait a further second for it.
    static constexpr int WaveMs = 800;
    // Addresses one trace can follow: every hop of every address needs a sequence number of its own.
    static constexpr int MaxTargets = 65536 / MaxHops;

    explicit PathTracer(QObject *parent = nullptr);
    ~PathTracer() override;

    // Starts tracing `targets` (network order; at most MaxTargets, the rest is left out). False
    // when a trace runs or no ICMP socket can be opened (reason() says why); finished() follows
    // every start() that returned true, from the event loop.
    bool start(const QList<quint32> &targets);
    bool isRunning() const { return m_running; }
    QString reason() const { return m_reason; }

    void setWaveMs(int milliseconds) { m_waveMs = std::max(1, milliseconds); }

signals:
    // One trace per target, in the order given.
    void finished(const QList<probe::PathTrace> &traces);

private:
    struct Target
    {
        quint32 address = 0;
        // Per hop (index hop - 1): who answered, 0 for nobody yet.
        std::array<quint32, MaxHops> answeredBy{};
        quint32 refusedBy = 0; // a router that answered "unreachable"
        int localError = 0;
    };

    void sendWave();
    void sendSome();
    void readAnswers();
    void handle(const HopAnswer &answer);
    void endWave();
    static int firstHopOf(const Target &target, quint32 address);
    // The hop where the path's end is known (the target's or a refusing router's), 0 for none yet.
    static int knownEnd(const Target &target);
    static bool hasGap(const Target &target);
    static PathTrace result(const Target &target);
    void finish();

    qint64 elapsedMs() const { return m_clock.elapsed(); }

    std::unique_ptr<TtlEchoChannel> m_channel;
    QTimer m_sendTimer;
    QTimer m_waveTimer;
    std::vector<Target> m_targets;
    // Sends of the current wave still to go: (target, hop) pairs in the order they leave.
    std::vector<std::pair<int, int>> m_pending;
    size_t m_nextPending = 0;
    QElapsedTimer m_clock;
    int m_waveMs = WaveMs;
    bool m_running = false;
    QString m_reason;
};

} // namespace probe
