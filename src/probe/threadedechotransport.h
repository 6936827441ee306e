#pragma once

#include "probe/echotransport.h"

#include <QThread>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace probe {

// Runs an echo transport on a thread of its own. The system calls of thousands of echoes a second
// (and, on loopback, the kernel's answering them) then take the second core instead of the
// window's thread, which is left with the log lines. Seen from the window's thread it is the
// transport it runs: the same requests, every completion emitted from that thread's event loop in
// the order the inner transport reported them, none from inside send(), none after close().
//
// Requests and completions cross between the threads in batches: one wake-up carries all that
// gathered since the last one, though at most MaxDeliveredPerTurn completions are emitted in one
// turn of the event loop, so that a backlog does not stall the window. open() and close() wait for
// the other thread (both are short); nothing else does.
class ThreadedEchoTransport : public EchoTransport
{
    Q_OBJECT
public:
    // Takes the inner transport (it must have no parent) and moves it to the new thread.
    static constexpr size_t MaxDeliveredPerTurn = 256;

    explicit ThreadedEchoTransport(std::unique_ptr<EchoTransport> inner, QObject *parent = nullptr);
    ~ThreadedEchoTransport() override;

    bool open() override;
    void close() override;
    void send(quint64 requestId, quint32 addressNetworkOrder) override;
    QString reason() const override;

private:
    struct Request
    {
        quint64 requestId = 0;
        quint32 address = 0;
    };
    struct Completion
    {
        quint64 requestId = 0;
        qint32 status = 0;
        quint32 roundTripMs = 0;
    };

    // On the inner transport's thread.
    void sendWaiting();
    void onInnerCompleted(quint64 requestId, qint32 status, quint32 roundTripMs);
    void closeBatch();
    // On this object's thread.
    void handOver();
    void deliverCompletions();
    void onInnerFailed(int number, const QString &description);

    QThread m_thread;
    EchoTransport *m_inner = nullptr;
    QString m_reason;
    // Changes on close(): a delivery under way stops there.
    quint64 m_epoch = 0;
    std::vector<Request> m_outgoing;

    std::mutex m_mutex;
    std::vector<Request> m_requests;      // guarded by m_mutex
    std::deque<Completion> m_completions; // guarded by m_mutex
    bool m_sendPosted = false;            // guarded by m_mutex
    bool m_batchOpen = false;             // guarded by m_mutex
    bool m_deliveryPosted = false;        // guarded by m_mutex
};

} // namespace probe
