// Who may talk to the agent's listening services: the rule shared by the remote control and the
// metrics endpoint.
#include "config/senderfilter.h"

#include <QNetworkInterface>
#include <QTest>

using config::SenderFilter;

// The table rows check single senders against a host list; the last case covers the machine's own
// addresses, which need no listing.
class tst_SenderFilter : public QObject
{
    Q_OBJECT

private slots:
    void isAllowed_data();
    void isAllowed();
    void ownInterfaceAddressesAreAllowed();
};

void tst_SenderFilter::isAllowed_data()
{
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("loopback, nothing listed") << QString() << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("all of 127/8") << QString() << QStringLiteral("127.5.6.7") << true;
    QTest::newRow("IPv6 loopback") << QString() << QStringLiteral("::1") << true;
    // A socket serving both IP versions reports IPv4 peers in this mapped form, so it has to count
    // as the same address as the plain one.
    QTest::newRow("IPv4-mapped loopback") << QString() << QStringLiteral("::ffff:127.0.0.1") << true;
    // The outside addresses come from ranges reserved for documentation, so they should not belong
    // to the test machine, whose own addresses would be let in unlisted.
    QTest::newRow("stranger, nothing listed") << QString() << QStringLiteral("203.0.113.9") << false;
    QTest::newRow("listed") << QStringLiteral("203.0.113.9") << QStringLiteral("203.0.113.9") << true;
    QTest::newRow("listed, sender IPv4-mapped")
        << QStringLiteral("203.0.113.9") << QStringLiteral("::ffff:203.0.113.9") << true;
    QTest::newRow("listed IPv4-mapped, plain sender")
        << QStringLiteral("::ffff:203.0.113.9") << QStringLiteral("203.0.113.9") << true;
    QTest::newRow("neighbour of a listed one")
        << QStringLiteral("203.0.113.9") << QStringLiteral("203.0.113.10") << false;
    // The match sits behind the newline and before a trailing space. If the newline did not split,
    // the last piece would be two addresses in one and match nothing.
    QTest::newRow("last of a list with every separator")
        << QStringLiteral(" 198.51.100.1,198.51.100.2;198.51.100.3\t198.51.100.4\n203.0.113.9 ")
        << QStringLiteral("203.0.113.9") << true;
    // The word and the empty pieces between the separators are dropped without losing the valid
    // address after them.
    QTest::newRow("junk entries skipped")
        << QStringLiteral("not-an-address;;, 203.0.113.9") << QStringLiteral("203.0.113.9") << true;
    QTest::newRow("names are not looked up")
        << QStringLiteral("example.org") << QStringLiteral("203.0.113.9") << false;
    QTest::newRow("IPv6 listed") << QStringLiteral("2001:db8::1") << QStringLiteral("2001:db8::1") << true;
    QTest::newRow("IPv6 neighbour") << QStringLiteral("2001:db8::1") << QStringLiteral("2001:db8::2")
                                    << false;
}

void tst_SenderFilter::isAllowed()
{
    QFETCH(QString, hosts);
    QFETCH(QString, sender);
    QFETCH(bool, allowed);

    SenderFilter filter;
    filter.setAllowedHosts(hosts);
    QCOMPARE(filter.isAllowed(QHostAddress(sender)), allowed);
    // A new list replaces the old one.
    filter.setAllowedHosts(QString());
    QCOMPARE(filter.isAllowed(QHostAddress(sender)), QHostAddress(sender).isLoopback());
}

void tst_SenderFilter::ownInterfaceAddressesAreAllowed()
{
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    int checked = 0;
    // No list is set, so an accepted address can only owe that to belonging to this machine.
    SenderFilter filter;
    for (const QHostAddress &address : own) {
        // Loopback is allowed by a rule of its own and would prove nothing here.
        if (address.isLoopback())
            continue;
        QVERIFY2(filter.isAllowed(address), qPrintable(address.toString()));
        ++checked;
    }
    // Reports a skip, so that a run that compared nothing does not count as a pass.
    if (checked == 0)
        QSKIP("this machine has no address besides loopback");
}

QTEST_GUILESS_MAIN(tst_SenderFilter)
#include "tst_senderfilter.moc"
