// The remote control channel: arbitrary payloads arrive as real datagrams on a loopback port, and
// arbitrary senders and host lists go through the sender check. Only the three one-byte commands
// from an allowed sender may act, and each datagram acts at most once.

#include "agent/remotecontrol.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Channel
{
    agent::RemoteControl control;
    QUdpSocket *receiver = nullptr;
    QUdpSocket sender;
    int ends = 0;
    int shows = 0;
    int hides = 0;

    Channel()
    {
        if (control.open(0) != agent::RemoteControl::BindResult::Bound)
            std::abort();
        receiver = control.findChild<QUdpSocket *>(QStringLiteral("wsk"));
        if (!receiver)
            std::abort();
        QObject::connect(&control, &agent::RemoteControl::endRequested, &control, [this] { ++ends; });
        QObject::connect(&control, &agent::RemoteControl::showRequested, &control, [this] { ++shows; });
        QObject::connect(&control, &agent::RemoteControl::hideRequested, &control, [this] { ++hides; });
    }
};

Channel &channel()
{
    static int argc = 1;
    static char name[] = "fuzz_remotecontrol";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static Channel instance;
    return instance;
}

QHostAddress senderFrom(const uint8_t *data, size_t size)
{
    if (size >= 16 && (data[0] & 1)) {
        Q_IPV6ADDR v6;
        std::memcpy(v6.c, data, 16);
        return QHostAddress(v6);
    }
    quint32 v4 = 0;
    for (size_t i = 0; i < 4 && i < size; ++i)
        v4 = (v4 << 8) | data[i];
    return QHostAddress(v4);
}

bool isOwnAddress(const QHostAddress &address)
{
    for (const QHostAddress &mine : QNetworkInterface::allAddresses()) {
        if (mine.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Channel &c = channel();
    // Layout: 1 byte length of the sender bytes, the sender bytes, then the host list text up to a
    // NUL byte, then the payload.
    if (size < 1)
        return 0;
    const size_t senderSize = std::min<size_t>(data[0] % 17, size - 1);
    const QHostAddress sender = senderFrom(data + 1, senderSize);
    const uint8_t *rest = data + 1 + senderSize;
    const size_t restSize = size - 1 - senderSize;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(rest, 0, restSize));
    const size_t hostsSize = nul ? size_t(nul - rest) : restSize;
    const QString hosts = QString::fromUtf8(reinterpret_cast<const char *>(rest), qsizetype(hostsSize));
    const QByteArray payload =
        nul ? QByteArray(reinterpret_cast<const char *>(nul + 1), qsizetype(restSize - hostsSize - 1))
            : QByteArray();

    // The command rule: exactly one byte, and only E, P or H.
    const agent::RemoteControl::Command command = agent::RemoteControl::commandFor(payload);
    const bool isCommand =
        payload.size() == 1 && (payload[0] == 'E' || payload[0] == 'P' || payload[0] == 'H');
    if ((command != agent::RemoteControl::Command::None) != isCommand)
        std::abort();

    // The sender rule: with no hosts configured only this machine may command; a configured host
    // is allowed whatever else the list holds.
    c.control.setAllowedHosts(QString());
    QHostAddress plain = sender;
    bool isV4 = false;
    const quint32 v4 = sender.toIPv4Address(&isV4);
    if (isV4)
        plain = QHostAddress(v4);
    const bool local = plain.isLoopback() || isOwnAddress(sender);
    if (c.control.isAllowedSender(sender) != local)
        std::abort();
    c.control.setAllowedHosts(hosts + QLatin1Char(' ') + plain.toString());
    if (!c.control.isAllowedSender(sender))
        std::abort();
    c.control.setAllowedHosts(hosts);
    if (local && !c.control.isAllowedSender(sender))
        std::abort();

    // The real datagram path on loopback: the payload acts exactly as commandFor() says.
    const int ends = c.ends, shows = c.shows, hides = c.hides;
    if (c.sender.writeDatagram(payload, QHostAddress::LocalHost, c.control.localPort()) != payload.size())
        return 0; // too big for one datagram
    // Loopback delivers at once; the read runs from the event loop.
    while (c.receiver->hasPendingDatagrams())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const int expectEnd = command == agent::RemoteControl::Command::End;
    const int expectShow = command == agent::RemoteControl::Command::Show;
    const int expectHide = command == agent::RemoteControl::Command::Hide;
    if (c.ends - ends != expectEnd || c.shows - shows != expectShow || c.hides - hides != expectHide)
        std::abort();
    return 0;
}
