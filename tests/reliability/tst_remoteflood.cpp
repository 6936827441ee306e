// A flood on the remote control port: 100,000 datagrams of commands and junk from loopback while
// a 10 ms heartbeat timer runs. The channel must read the flood in slices (the heartbeat fires
// while datagrams are still waiting), never act on junk, and the last command sent decides
// whether the window is shown or hidden.

#include "agent/remotecontrol.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class tst_RemoteFlood : public QObject
{
    Q_OBJECT
private slots:
    void floodKeepsChannelResponsive_data();
    void floodKeepsChannelResponsive();
};

namespace {

constexpr int FloodSize = 100000;

// Payloads that are no command: the channel must ignore every one of them.
const QList<QByteArray> &junk()
{
    static const QList<QByteArray> list{"",
                                        "e",
                                        "p",
                                        "h",
                                        "EE",
                                        "PH",
                                        "E\n",
                                        " P",
                                        "H ",
                                        "\0",
                                        "X",
                                        "Pp",
                                        "EH",
                                        "\xFF",
                                        QByteArray(512, 'E'),
                                        QByteArray("E\0", 2)};
    return list;
}

// Bytes waiting in the receive queue of the UDP socket bound to port, from /proc/net/udp; -1 when
// it cannot be told.
long receiveQueue(quint16 port)
{
    FILE *table = std::fopen("/proc/net/udp", "r");
    if (!table)
        return -1;
    char line[512];
    long queued = -1;
    while (std::fgets(line, sizeof line, table)) {
        unsigned localAddress = 0, localPort = 0, txQueue = 0;
        unsigned long rxQueue = 0;
        if (std::sscanf(line, " %*d: %x:%x %*x:%*x %*x %x:%lx", &localAddress, &localPort, &txQueue,
                        &rxQueue) == 4 &&
            localPort == port) {
            queued = long(rxQueue);
            break;
        }
    }
    std::fclose(table);
    return queued;
}

} // namespace

void tst_RemoteFlood::floodKeepsChannelResponsive_data()
{
    QTest::addColumn<char>("last");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("ends with show") << 'P' << 11u;
    QTest::newRow("ends with hide") << 'H' << 23u;
}

void tst_RemoteFlood::floodKeepsChannelResponsive()
{
    QFETCH(char, last);
    QFETCH(quint32, seed);

    agent::RemoteControl control;
    QCOMPARE(control.open(0), agent::RemoteControl::BindResult::Bound);
    auto *socket = control.findChild<QUdpSocket *>(QStringLiteral("wsk"));
    QVERIFY(socket);
    const quint16 port = control.localPort();

    // The window's state as the channel drives it, and when the commands came.
    enum class State { Unknown, Shown, Hidden } state = State::Unknown;
    int shows = 0, hides = 0;
    QSignalSpy ends(&control, &agent::RemoteControl::endRequested);
    connect(&control, &agent::RemoteControl::showRequested, this, [&] {
        ++shows;
        state = State::Shown;
    });
    connect(&control, &agent::RemoteControl::hideRequested, this, [&] {
        ++hides;
        state = State::Hidden;
    });

    // The heartbeat counts its ticks that fire while the flood still waits in the socket: a
    // channel that read the whole flood in one go would leave none.
    int ticks = 0, ticksWhilePending = 0;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        ++ticks;
        if (socket->hasPendingDatagrams())
            ++ticksWhilePending;
    });
    heartbeat.start();

    // The sender is a plain socket on its own thread, so the flood arrives while the event loop
    // runs. Loopback drops datagrams silently once the receive buffer is full, so the sender keeps
    // the buffer at most half full: the reader always has a backlog, and nothing is lost.
    int receiveBuffer = 0;
    socklen_t optionSize = sizeof receiveBuffer;
    QCOMPARE(
        ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &optionSize), 0);
    QVERIFY(receiveQueue(port) >= 0);
    std::atomic<int> sent{0};
    std::atomic<int> commandsSent{0};
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            failed = true;
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QRandomGenerator random(seed);
        for (int i = 0; i < FloodSize; ++i) {
            QByteArray payload;
            if (i == FloodSize - 1) {
                payload = QByteArray(1, last);
            } else if (random.bounded(4) == 0) {
                payload = QByteArray(1, random.bounded(2) ? 'P' : 'H');
            } else {
                payload = junk().at(random.bounded(int(junk().size())));
            }
            if (payload.size() == 1 && (payload[0] == 'P' || payload[0] == 'H'))
                ++commandsSent;
            if (i % 32 == 0) {
                while (receiveQueue(port) > receiveBuffer / 2 && !failed)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (failed)
                    break;
            }
            if (::sendto(fd, payload.constData(), size_t(payload.size()), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to) != payload.size()) {
                failed = true;
                ::close(fd);
                return;
            }
            ++sent;
        }
        ::close(fd);
    });

    // Waits for the whole flood to be sent and read. Bounded only so that a broken channel
    // cannot stall the suite.
    // A channel that stops reading while datagrams wait (its socket no longer notified) is caught
    // here: nothing read for 10 s with the queue full.
    QElapsedTimer bound, stalled;
    bound.start();
    stalled.start();
    long lastQueue = -1;
    int lastActed = 0;
    bool stopped = false;
    while ((sent.load() < FloodSize || socket->hasPendingDatagrams()) && bound.elapsed() < 240000 &&
           !failed) {
        QTest::qWait(20);
        const long queue = receiveQueue(port);
        if (queue != lastQueue || shows + hides != lastActed || queue == 0) {
            lastQueue = queue;
            lastActed = shows + hides;
            stalled.restart();
        } else if (stalled.elapsed() > 10000) {
            stopped = true;
            break;
        }
    }
    if (stopped)
        failed = true; // ends the sender
    sender.join();
    QVERIFY2(!stopped,
             qPrintable(QStringLiteral("the channel stopped reading: %1 of %2 datagrams sent, %3 bytes "
                                       "waiting, %4 commands acted on")
                            .arg(sent.load())
                            .arg(FloodSize)
                            .arg(lastQueue)
                            .arg(shows + hides)));
    QTest::qWait(50);
    heartbeat.stop();

    QVERIFY(!failed.load());
    QCOMPARE(sent.load(), FloodSize);
    QVERIFY(!socket->hasPendingDatagrams());
    QCOMPARE(ends.size(), 0);
    QVERIFY(shows + hides > 0);
    QVERIFY2(shows + hides <= commandsSent.load(), "a datagram acted that was no command");
    QCOMPARE(state, last == 'P' ? State::Shown : State::Hidden);
    QVERIFY2(ticksWhilePending > 0,
             qPrintable(QStringLiteral("heartbeat ticks: %1, none while the flood waited").arg(ticks)));

    // Still listening after the flood: one more command acts at once.
    QUdpSocket probe;
    const char flip = last == 'P' ? 'H' : 'P';
    QCOMPARE(probe.writeDatagram(QByteArray(1, flip), QHostAddress::LocalHost, port), qint64(1));
    QTRY_COMPARE(state, flip == 'P' ? State::Shown : State::Hidden);
}

QTEST_GUILESS_MAIN(tst_RemoteFlood)
#include "tst_remoteflood.moc"
