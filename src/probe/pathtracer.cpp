#include "probe/pathtracer.h"

#include "probe/ttlechochannel.h"

#include <cerrno>

namespace probe {

namespace {
// Sends per turn of the event loop; the answers are read between them so no answer is lost.
constexpr size_t SendsPerTurn = 256;
constexpr int BackOffMs = 1;
} // namespace

PathTracer::PathTracer(QObject *parent)
    : QObject(parent), m_channel(makeTtlEchoChannel()), m_sendTimer(this), m_waveTimer(this)
{
    m_sendTimer.setSingleShot(true);
    m_waveTimer.setSingleShot(true);
    m_waveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &PathTracer::sendSome);
    connect(&m_waveTimer, &QTimer::timeout, this, &PathTracer::endWave);
}

PathTracer::~PathTracer() = default;

bool PathTracer::start(const QList<quint32> &targets)
{
    if (m_running)
        return false;
    std::vector<quint32> addresses(size_t(std::min<qsizetype>(targets.size(), MaxTargets)));
    std::copy_n(targets.cbegin(), addresses.size(), addresses.begin());
    if (!m_channel->open(addresses, this, [this] { readAnswers(); })) {
        m_reason = m_channel->reason();
        return false;
    }
    m_reason.clear();
    m_running = true;
    m_targets.assign(addresses.size(), Target());
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_targets[i].address = addresses[i];
    m_clock.start();
    if (m_targets.empty()) {
        QTimer::singleShot(0, this, &PathTracer::finish);
        return true;
    }
    sendWave();
    return true;
}

void PathTracer::sendWave()
{
    m_pending.clear();
    m_nextPending = 0;
    // Hop by hop: the first routers, which most paths share, get their echoes first.
    for (int hop = 1; hop <= MaxHops; ++hop) {
        for (size_t i = 0; i < m_targets.size(); ++i) {
            const Target &target = m_targets[i];
            const int end = knownEnd(target);
            if (target.localError == 0 && target.answeredBy[size_t(hop - 1)] == 0 && (end == 0 || hop < end))
                m_pending.emplace_back(int(i), hop);
        }
    }
    sendSome();
}

void PathTracer::sendSome()
{
    // A send queue that stays full (a flooded link) must not hold the report beyond the budget.
    if (elapsedMs() >= BudgetMs) {
        finish();
        return;
    }
    size_t sent = 0;
    while (m_nextPending < m_pending.size() && sent < SendsPerTurn) {
        const auto [index, hop] = m_pending[m_nextPending];
        Target &target = m_targets[size_t(index)];
        if (target.localError != 0) {
            ++m_nextPending;
            continue;
        }
        const int error = m_channel->send(target.address, hop, quint16(index * MaxHops + hop - 1), m_waveMs);
        if (error == EAGAIN || error == ENOBUFS) {
            m_sendTimer.start(BackOffMs);
            return;
        }
        // No route, say: every hop would say the same.
        if (error != 0)
            target.localError = error;
        ++m_nextPending;
        ++sent;
    }
    readAnswers();
    if (!m_running)
        return;
    if (m_nextPending < m_pending.size()) {
        m_sendTimer.start(0);
        return;
    }
    const qint64 leftMs = BudgetMs - elapsedMs();
    m_waveTimer.start(int(std::clamp<qint64>(std::min<qint64>(m_waveMs, leftMs), 0, m_waveMs)));
}

void PathTracer::readAnswers()
{
    if (!m_running)
        return;
    m_channel->poll([this](const HopAnswer &answer) { handle(answer); });
    if (m_nextPending < m_pending.size())
        return;
    // Done early when every path's end is known and nothing below it is missing.
    const bool allKnown = std::all_of(m_targets.cbegin(), m_targets.cend(), [](const Target &target) {
        return target.localError != 0 || (knownEnd(target) != 0 && !hasGap(target));
    });
    // From the event loop, never from inside start().
    if (allKnown)
        m_waveTimer.start(0);
}

void PathTracer::handle(const HopAnswer &answer)
{
    const int index = answer.tag / MaxHops;
    const int hop = answer.tag % MaxHops + 1;
    if (index >= int(m_targets.size()))
        return;
    Target &target = m_targets[size_t(index)];
    quint32 &slot = target.answeredBy[size_t(hop - 1)];
    if (answer.kind == HopAnswer::Reply) {
        // Ping sockets do not check the source; an answer from elsewhere is not the target's.
        if (answer.from == target.address)
            slot = target.address;
        return;
    }
    if (answer.destination != target.address || answer.from == 0)
        return;
    slot = answer.from;
    if (answer.kind == HopAnswer::Unreachable && target.refusedBy == 0)
        target.refusedBy = answer.from;
}

void PathTracer::endWave()
{
    if (!m_running)
        return;
    readAnswers();
    if (!m_running)
        return;
    // Another wave only where answers went missing, and only while it still fits the budget.
    const bool gaps = std::any_of(m_targets.cbegin(), m_targets.cend(), [](const Target &target) {
        return target.localError == 0 && hasGap(target);
    });
    if (gaps && elapsedMs() + m_waveMs <= BudgetMs) {
        sendWave();
        return;
    }
    finish();
}

int PathTracer::firstHopOf(const Target &target, quint32 address)
{
    for (int hop = 1; hop <= MaxHops; ++hop) {
        if (target.answeredBy[size_t(hop - 1)] == address)
            return hop;
    }
    return 0;
}

int PathTracer::knownEnd(const Target &target)
{
    const int reached = firstHopOf(target, target.address);
    if (reached != 0)
        return reached;
    // A router refusing at a higher hop (a neighbour that never resolved, say) still stands at
    // the hop where it first answered.
    return target.refusedBy != 0 ? firstHopOf(target, target.refusedBy) : 0;
}

bool PathTracer::hasGap(const Target &target)
{
    int farthest = knownEnd(target);
    if (farthest == 0) {
        for (int hop = MaxHops; hop >= 1 && farthest == 0; --hop) {
            if (target.answeredBy[size_t(hop - 1)] != 0)
                farthest = hop;
        }
    }
    for (int hop = 1; hop < farthest; ++hop) {
        if (target.answeredBy[size_t(hop - 1)] == 0)
            return true;
    }
    return false;
}

PathTrace PathTracer::result(const Target &target)
{
    PathTrace trace;
    trace.target = target.address;
    trace.localError = target.localError;
    const int end = knownEnd(target);
    if (end != 0) {
        trace.lastHop = end;
        trace.lastHopAddress = target.answeredBy[size_t(end - 1)];
        trace.reached = trace.lastHopAddress == target.address;
        trace.refused = !trace.reached;
        return trace;
    }
    for (int hop = MaxHops; hop >= 1; --hop) {
        if (target.answeredBy[size_t(hop - 1)] != 0) {
            trace.lastHop = hop;
            trace.lastHopAddress = target.answeredBy[size_t(hop - 1)];
            break;
        }
    }
    return trace;
}

void PathTracer::finish()
{
    if (!m_running)
        return;
    m_sendTimer.stop();
    m_waveTimer.stop();
    QList<PathTrace> traces;
    traces.reserve(qsizetype(m_targets.size()));
    for (const Target &target : m_targets)
        traces.append(result(target));
    m_channel->close();
    m_targets.clear();
    m_pending.clear();
    m_running = false;
    emit finished(traces);
}

} // namespace probe
