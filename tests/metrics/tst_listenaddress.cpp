/*
 * Checks that ListenAddress::parse() turns host:port text into an address and a port and turns
 * down malformed text. parse_data() fills a table with texts and the outcome expected for each,
 * and QtTest calls parse() once per row. An accepted text is also written out with toString() and
 * parsed again, which holds the two functions to the same notation. No socket is opened, so the
 * ports in the table need not be free.
 */
#include "metrics/listenaddress.h"

#include <QTest>

using metrics::ListenAddress;

class tst_ListenAddress : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void tst_ListenAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<int>("port");

    // Fills the address column of the refused rows; parse() returns before it compares address or
    // port there.
    const QHostAddress none;
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1:9464") << true
                          << QHostAddress(QStringLiteral("127.0.0.1")) << 9464;
    QTest::newRow("blanks around") << QStringLiteral(" \t127.0.0.2:80 ") << true
                                   << QHostAddress(QStringLiteral("127.0.0.2")) << 80;
    QTest::newRow("every IPv4 address")
        << QStringLiteral("0.0.0.0:9464") << true << QHostAddress(QHostAddress::AnyIPv4) << 9464;
    QTest::newRow("IPv6") << QStringLiteral("[::1]:9464") << true << QHostAddress(QHostAddress::LocalHostIPv6)
                          << 9464;
    QTest::newRow("every address") << QStringLiteral("[::]:9464") << true << QHostAddress(QHostAddress::Any)
                                   << 9464;
    // Port 0 is a valid result, so a failure has to show as an empty optional and not as port 0.
    QTest::newRow("localhost, any free port")
        << QStringLiteral("localhost:0") << true << QHostAddress(QHostAddress::LocalHost) << 0;
    QTest::newRow("LOCALHOST, highest port")
        << QStringLiteral("LOCALHOST:65535") << true << QHostAddress(QHostAddress::LocalHost) << 65535;

    QTest::newRow("empty") << QString() << false << none << 0;
    QTest::newRow("port only") << QStringLiteral("9464") << false << none << 0;
    QTest::newRow("no host") << QStringLiteral(":9464") << false << none << 0;
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << false << none << 0;
    QTest::newRow("empty port") << QStringLiteral("127.0.0.1:") << false << none << 0;
    // One above the highest port: cut to 16 bits, 65536 would become 0 and pass for "any free
    // port".
    QTest::newRow("port too large") << QStringLiteral("127.0.0.1:65536") << false << none << 0;
    // 4294976760 is 2^32 + 9464, so a parser that wraps at 32 bits would take it for port 9464.
    QTest::newRow("port far too large") << QStringLiteral("127.0.0.1:4294976760") << false << none << 0;
    // Qt's own number conversion accepts a leading sign, so the digits need a check of their own.
    QTest::newRow("signed port") << QStringLiteral("127.0.0.1:+80") << false << none << 0;
    QTest::newRow("negative port") << QStringLiteral("127.0.0.1:-1") << false << none << 0;
    QTest::newRow("blank in port") << QStringLiteral("127.0.0.1:94 64") << false << none << 0;
    QTest::newRow("non-ASCII digits") << QStringLiteral("127.0.0.1:٩٤٦٤") << false << none << 0;
    // Ambiguous without brackets, as ::1:9464 is also a complete IPv6 address.
    QTest::newRow("IPv6 without brackets") << QStringLiteral("::1:9464") << false << none << 0;
    QTest::newRow("no colon after bracket") << QStringLiteral("[::1]9464") << false << none << 0;
    QTest::newRow("unclosed bracket") << QStringLiteral("[::1:9464") << false << none << 0;
    QTest::newRow("IPv4 in brackets") << QStringLiteral("[127.0.0.1]:9464") << false << none << 0;
    // Of all names only localhost is accepted in this table; others are not looked up.
    QTest::newRow("host name") << QStringLiteral("metrics.example:9464") << false << none << 0;
    QTest::newRow("two ports") << QStringLiteral("127.0.0.1:9464:1") << false << none << 0;
    QTest::newRow("octet too large") << QStringLiteral("256.0.0.1:80") << false << none << 0;
    QTest::newRow("URL") << QStringLiteral("http://127.0.0.1:9464") << false << none << 0;
}

void tst_ListenAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QHostAddress, address);
    QFETCH(int, port);

    const std::optional<ListenAddress> parsed = ListenAddress::parse(text);
    QCOMPARE(parsed.has_value(), valid);
    // Nothing was parsed in these rows, so there is no value to look into.
    if (!valid)
        return;
    QCOMPARE(parsed->address, address);
    QCOMPARE(parsed->port, quint16(port));
    // What error texts show reads back as the same address.
    const std::optional<ListenAddress> again = ListenAddress::parse(parsed->toString());
    // Checked before the dereferences below; on failure the message shows the text that did not
    // read back.
    QVERIFY2(again.has_value(), qPrintable(parsed->toString()));
    QCOMPARE(again->address, address);
    QCOMPARE(again->port, quint16(port));
}

QTEST_GUILESS_MAIN(tst_ListenAddress)
#include "tst_listenaddress.moc"
