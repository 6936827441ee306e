#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace probe {

// One answer to a TTL-limited echo, as the platform's ICMP service reported it.
struct HopAnswer
{
    enum Kind {
        Reply,        // an echo reply: `from` is who replied
        TimeExceeded, // a router on the way dropped the echo when its time to live ran out
        Unreachable,  // a router (or this host) said it cannot reach the echo's destination
    };
    Kind kind = Reply;
    quint16 tag = 0;         // what send() was given
    quint32 destination = 0; // the echo's destination, as the answer names it (network order)
    quint32 from = 0;        // who answered (network order); 0 when the system does not say
};

// The platform's way to send echoes with a time to live of their own and hear who answered: the
// path tracer's sockets. One implementation per platform, in a file of its own; the tracer keeps the
// waves, the hops and the budget.
class TtlEchoChannel
{
public:
    using Ready = std::function<void()>;
    using Take = std::function<void(const HopAnswer &)>;

    virtual ~TtlEchoChannel() = default;

    // Opens the channel for echoes to `targets` (network order). `ready` is called from the event
    // loop of `context`'s thread whenever answers may be waiting for poll(); never from inside a
    // call of this class. False when the system's ICMP service cannot be used (reason() says why).
    virtual bool open(const std::vector<quint32> &targets, QObject *context, Ready ready) = 0;
    // Stops listening: nothing is handed over after it, and no ready() follows.
    virtual void close() = 0;
    virtual QString reason() const = 0;

    // Sends one echo to `address` that at most `hop` routers forward, tagged with `tag`; the system
    // gives up waiting for its answer after `timeoutMs` where it keeps the waiting itself. Returns 0
    // when it left; EAGAIN or ENOBUFS when the system takes no more for now (try again shortly); any
    // other errno when no echo to this address can leave (no route, say).
    virtual int send(quint32 address, int hop, quint16 tag, int timeoutMs) = 0;
    // Hands every answer that arrived since the last call to `take`.
    virtual void poll(const Take &take) = 0;
};

// The platform's channel.
std::unique_ptr<TtlEchoChannel> makeTtlEchoChannel();

} // namespace probe
