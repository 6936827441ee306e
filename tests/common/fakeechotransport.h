#pragma once

#include "probe/echotransport.h"
#include "probe/inetaddr.h"

#include <QHash>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace fakes {

struct EchoOutcome
{
    qint32 status = 0;
    quint32 roundTripMs = 0;
};

// Stands in for the ICMP socket. Records every request. Completions are either emitted by the
// test (complete*) or, with a script set, posted to the event loop after the sweep's last send, in
// reverse order of sending so that the sweep always has to put lines back into table order.
class FakeEchoTransport : public probe::EchoTransport
{
    Q_OBJECT
public:
    struct Request
    {
        quint64 id;
        quint32 address;
    };

    bool openResult = true;
    QString reasonText;
    int openCount = 0;
    int closeCount = 0;
    bool isOpen = false;
    QList<Request> requests;
    // Outcome per address text; unlisted addresses time out.
    std::optional<QHash<QString, EchoOutcome>> script;
    // Called after each request is recorded (a test may fail the transport from inside send()).
    std::function<void(const Request &)> onSend;

    bool open() override
    {
        ++openCount;
        isOpen = openResult;
        return openResult;
    }
    void close() override
    {
        ++closeCount;
        isOpen = false;
        m_pending.clear();
    }
    void send(quint64 requestId, quint32 addressNetworkOrder) override
    {
        requests.append({requestId, addressNetworkOrder});
        if (onSend)
            onSend(requests.back());
        if (!script)
            return;
        m_pending.prepend(requests.back());
        if (m_pending.size() == 1)
            QTimer::singleShot(0, this, &FakeEchoTransport::completeScripted);
    }
    QString reason() const override { return reasonText; }

    // Completes the i-th request sent.
    void complete(qsizetype i, qint32 status, quint32 roundTripMs)
    {
        emit completed(requests.at(i).id, status, roundTripMs);
    }
    // Completes the request sent to an address text.
    void completeAddress(const QString &address, qint32 status, quint32 roundTripMs)
    {
        const quint32 wanted = *probe::inetAddr(address);
        for (const Request &r : std::as_const(requests)) {
            if (r.address == wanted) {
                emit completed(r.id, status, roundTripMs);
                return;
            }
        }
        qFatal("no request was sent to %s", qPrintable(address));
    }
    void fail(int number, const QString &description) { emit failed(number, description); }

private:
    void completeScripted()
    {
        const QList<Request> pending = std::exchange(m_pending, {});
        for (const Request &r : pending) {
            EchoOutcome outcome{11010, 1000};
            for (auto it = script->cbegin(); it != script->cend(); ++it) {
                if (probe::inetAddr(it.key()) == r.address)
                    outcome = it.value();
            }
            emit completed(r.id, outcome.status, outcome.roundTripMs);
        }
    }

    QList<Request> m_pending;
};

} // namespace fakes
