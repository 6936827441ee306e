/*
 * Sends real datagrams over the loopback interface to a RemoteControl and checks which of its end,
 * show and hide signals follow. The control binds first, to a port the system picks, because the
 * senders take their target from localPort(). The sender rules are asked directly through
 * isAllowedSender(), without a datagram.
 */
#include "agent/remotecontrol.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using agent::RemoteControl;

class tst_RemoteControl : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void ordersBackToBackDatagrams();
    void ignoresSendersThatAreNotAllowed();
    void reportsAPortInUse();
};

void tst_RemoteControl::commands_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("ends");
    QTest::addColumn<int>("shows");
    QTest::addColumn<int>("hides");

    QTest::newRow("E") << QByteArray("E") << 1 << 0 << 0;
    QTest::newRow("P") << QByteArray("P") << 0 << 1 << 0;
    QTest::newRow("H") << QByteArray("H") << 0 << 0 << 1;
    // The match is on the exact byte: a lower-case letter, a line ending or a second letter makes
    // the datagram raise nothing.
    QTest::newRow("lower e") << QByteArray("e") << 0 << 0 << 0;
    QTest::newRow("lower p") << QByteArray("p") << 0 << 0 << 0;
    QTest::newRow("lower h") << QByteArray("h") << 0 << 0 << 0;
    QTest::newRow("E CR LF") << QByteArray("E\r\n") << 0 << 0 << 0;
    // The length of 2 keeps the NUL in the payload. Without it the string would end at the P and
    // equal the valid row above.
    QTest::newRow("P NUL") << QByteArray("P\0", 2) << 0 << 0 << 0;
    QTest::newRow("two letters") << QByteArray("PH") << 0 << 0 << 0;
    QTest::newRow("blank after H") << QByteArray("H ") << 0 << 0 << 0;
    QTest::newRow("empty") << QByteArray() << 0 << 0 << 0;
}

void tst_RemoteControl::commands()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, ends);
    QFETCH(int, shows);
    QFETCH(int, hides);

    RemoteControl control;
    QCOMPARE(control.open(0), RemoteControl::BindResult::Bound);
    QSignalSpy end(&control, &RemoteControl::endRequested);
    QSignalSpy show(&control, &RemoteControl::showRequested);
    QSignalSpy hide(&control, &RemoteControl::hideRequested);

    QUdpSocket sender;
    sender.writeDatagram(payload, QHostAddress::LocalHost, control.localPort());
    // A marker datagram behind the one under test proves the first has been handled.
    sender.writeDatagram("P", QHostAddress::LocalHost, control.localPort());
    // The marker itself raises one show, hence the + 1: the P row waits for 2, the others for 1.
    // The two counts below need no waiting, as the marker comes last.
    QTRY_COMPARE(show.count(), shows + 1);
    QCOMPARE(end.count(), ends);
    QCOMPARE(hide.count(), hides);
}

void tst_RemoteControl::ordersBackToBackDatagrams()
{
    RemoteControl control;
    QCOMPARE(control.open(0), RemoteControl::BindResult::Bound);
    QStringList order;
    connect(&control, &RemoteControl::showRequested, this, [&] { order << QStringLiteral("P"); });
    connect(&control, &RemoteControl::hideRequested, this, [&] { order << QStringLiteral("H"); });

    QUdpSocket sender;
    // Repeats and changes of letter are mixed, so a dropped, merged or swapped datagram would
    // alter the joined text.
    const QByteArray sequence = "HPHHPP";
    for (char c : sequence)
        sender.writeDatagram(QByteArray(1, c), QHostAddress::LocalHost, control.localPort());
    QTRY_COMPARE(order.size(), 6);
    QCOMPARE(order.join(QString()), QString::fromLatin1(sequence));
}

void tst_RemoteControl::ignoresSendersThatAreNotAllowed()
{
    RemoteControl control;
    // Both separators and an entry that is no address stand in one list; the address behind the
    // bad entry still has to count.
    control.setAllowedHosts(QStringLiteral("127.0.0.1, not-an-address; 203.0.113.9"));
    QVERIFY(control.isAllowedSender(QHostAddress(QStringLiteral("127.0.0.1"))));
    QVERIFY(control.isAllowedSender(QHostAddress(QStringLiteral("127.5.6.7"))));
    // The IPv4-mapped IPv6 form, in which a dual-stack socket reports an IPv4 sender.
    QVERIFY(control.isAllowedSender(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))));
    QVERIFY(control.isAllowedSender(QHostAddress(QStringLiteral("203.0.113.9"))));
    QVERIFY(!control.isAllowedSender(QHostAddress(QStringLiteral("203.0.113.10"))));
    QVERIFY(!control.isAllowedSender(QHostAddress(QStringLiteral("198.51.100.1"))));

    // A new list replaces the old one, so the address allowed above is refused again.
    control.setAllowedHosts(QString());
    QVERIFY(!control.isAllowedSender(QHostAddress(QStringLiteral("203.0.113.9"))));
}

void tst_RemoteControl::reportsAPortInUse()
{
    RemoteControl first;
    QCOMPARE(first.open(0), RemoteControl::BindResult::Bound);
    RemoteControl second;
    QCOMPARE(second.open(first.localPort()), RemoteControl::BindResult::InUse);
    QVERIFY(!second.errorString().isEmpty());
}

QTEST_MAIN(tst_RemoteControl)
#include "tst_remotecontrol.moc"
