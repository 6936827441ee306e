#pragma once

// Records every completed() of an echo engine: how often each request ended, how, and when; and how
// many echoes the engine had in flight (all, and to on-link targets) at its peak, sampled at every
// completion and every millisecond between.
#include "probe/echoengine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <algorithm>

class EchoRecorder
{
public:
    struct Outcome
    {
        int count = 0;
        qint32 status = -1;
        quint32 roundTripMs = 0;
        qint64 atMs = -1; // since the recorder was made
    };

    explicit EchoRecorder(probe::EchoEngine &engine) : m_engine(engine)
    {
        m_clock.start();
        QObject::connect(&engine, &probe::EchoTransport::completed, &engine,
                         [this](quint64 requestId, qint32 status, quint32 roundTripMs) {
                             if (m_insideSend)
                                 ++fromInsideSend;
                             sample();
                             Outcome &outcome = outcomes[requestId];
                             ++outcome.count;
                             outcome.status = status;
                             outcome.roundTripMs = roundTripMs;
                             outcome.atMs = m_clock.elapsed();
                             ++total;
                             if (m_loop && total >= m_waitingFor)
                                 m_loop->quit();
                         });
        m_sampler.setTimerType(Qt::PreciseTimer);
        m_sampler.setInterval(1);
        QObject::connect(&m_sampler, &QTimer::timeout, &engine, [this] { sample(); });
        m_sampler.start();
    }

    void send(quint64 requestId, quint32 address)
    {
        m_insideSend = true;
        m_engine.send(requestId, address);
        m_insideSend = false;
    }

    // Runs a real event loop (QTest::qWaitFor sleeps between its turns, which would slow the engine).
    bool waitForTotal(int expected, int timeoutMs)
    {
        if (total >= expected)
            return true;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        m_loop = &loop;
        m_waitingFor = expected;
        limit.start(timeoutMs);
        loop.exec();
        m_loop = nullptr;
        return total >= expected;
    }

    int countStatus(qint32 status) const
    {
        int n = 0;
        for (const Outcome &outcome : outcomes)
            n += outcome.status == status ? 1 : 0;
        return n;
    }

    QHash<quint64, Outcome> outcomes;
    int total = 0;
    int fromInsideSend = 0;
    int peakInFlight = 0;
    int peakOnLinkInFlight = 0;

private:
    void sample()
    {
        peakInFlight = std::max(peakInFlight, m_engine.inFlight());
        peakOnLinkInFlight = std::max(peakOnLinkInFlight, m_engine.onLinkInFlight());
    }

    probe::EchoEngine &m_engine;
    QElapsedTimer m_clock;
    QTimer m_sampler;
    bool m_insideSend = false;
    QEventLoop *m_loop = nullptr;
    int m_waitingFor = 0;
};
