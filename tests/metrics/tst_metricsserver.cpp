// The metrics server over real HTTP on loopback: routes, content type, the snapshot hand-over,
// and the failures to listen. Senders from elsewhere are tested in tst_metricsrig.
#include "httpget.h"
#include "metrics/metricsserver.h"
#include "metrics/rendermetrics.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <thread>

using metrics::MetricsServer;
using metrics::MetricsSnapshot;

namespace {

// Builds a snapshot of answering devices that share one name, so a test can tell from the body
// which snapshot was served.
std::shared_ptr<const MetricsSnapshot> snapshotNamed(const QString &name, int devices = 1)
{
    auto snapshot = std::make_shared<MetricsSnapshot>();
    for (int i = 0; i < devices; ++i) {
        metrics::DeviceMetrics d;
        d.address = QStringLiteral("127.0.0.%1").arg(i % 250 + 1);
        d.name = name;
        // The largest snapshot here has 32767 devices, numbered up to 32766, which still fits into
        // 16 signed bits.
        d.machNo = qint16(i);
        d.state = metrics::DeviceMetrics::State::Answering;
        d.rttSeconds = 0.001;
        snapshot->devices.push_back(d);
    }
    snapshot->version = QStringLiteral("1.0.0");
    return snapshot;
}

// Binding a port is the test: it fails where IPv6 is switched off. The socket closes again on
// return.
bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

// Each test function has a server of its own on a port the system picks, so functions and rows do
// not affect each other. Only the HTTP client is shared.
class tst_MetricsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void routes_data();
    void routes();
    void servesTheLatestSnapshot();
    void listensWhereItIsTold_data();
    void listensWhereItIsTold();
    void failuresToListen_data();
    void failuresToListen();
    void emptyListenIsOff();
    void stopAndRestart();

private:
    QNetworkAccessManager m_client;
};

void tst_MetricsServer::init()
{
    // Qt's warnings about threads and timers point at real faults of the server.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void tst_MetricsServer::initTestCase()
{
    // Whatever the environment says about proxies, loopback is asked directly.
    m_client.setProxy(QNetworkProxy::NoProxy);
}

void tst_MetricsServer::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("allow");

    const QByteArray exposition = metrics::ExpositionContentType;
    QTest::newRow("GET /metrics") << QByteArray("GET") << QStringLiteral("/metrics") << 200 << exposition
                                  << QByteArray();
    // The query is not part of the route and does not change the answer.
    QTest::newRow("GET /metrics with a query")
        << QByteArray("GET") << QStringLiteral("/metrics?name[]=x") << 200 << exposition << QByteArray();
    QTest::newRow("GET /") << QByteArray("GET") << QStringLiteral("/") << 404 << QByteArray() << QByteArray();
    // The path has to match exactly: a slash at the end, a further letter or other case gives 404.
    QTest::newRow("GET /metrics/") << QByteArray("GET") << QStringLiteral("/metrics/") << 404 << QByteArray()
                                   << QByteArray();
    QTest::newRow("GET /metricsx") << QByteArray("GET") << QStringLiteral("/metricsx") << 404 << QByteArray()
                                   << QByteArray();
    QTest::newRow("GET /METRICS") << QByteArray("GET") << QStringLiteral("/METRICS") << 404 << QByteArray()
                                  << QByteArray();
    // A 405 has to carry an Allow header that names the method that works.
    QTest::newRow("POST /metrics") << QByteArray("POST") << QStringLiteral("/metrics") << 405 << QByteArray()
                                   << QByteArray("GET");
    QTest::newRow("PUT /metrics") << QByteArray("PUT") << QStringLiteral("/metrics") << 405 << QByteArray()
                                  << QByteArray("GET");
    QTest::newRow("DELETE /metrics") << QByteArray("DELETE") << QStringLiteral("/metrics") << 405
                                     << QByteArray() << QByteArray("GET");
    // HEAD is turned down like the other methods and not answered as a GET without body.
    QTest::newRow("HEAD /metrics") << QByteArray("HEAD") << QStringLiteral("/metrics") << 405 << QByteArray()
                                   << QByteArray("GET");
    // An unknown path is 404 whatever the method, without an Allow header, so the path is looked
    // at before the method.
    QTest::newRow("POST /other") << QByteArray("POST") << QStringLiteral("/other") << 404 << QByteArray()
                                 << QByteArray();
}

void tst_MetricsServer::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, allow);

    MetricsServer server;
    QVERIFY(server.start(QStringLiteral("127.0.0.1:0"), QString()));
    QVERIFY(server.port() != 0);
    // Kept here so that the expected body can be rendered from the very snapshot that was
    // published.
    const auto snapshot = snapshotNamed(QStringLiteral("Gate"));
    server.publish(snapshot);

    const httpget::Response r = httpget::request(
        m_client, method, QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path)));
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.status, status);
    // Compared in every row: empty means that no Allow header was sent, as for 200 and 404.
    QCOMPARE(r.allow, allow);
    if (status == 200) {
        QCOMPARE(r.contentType, contentType);
        // Byte for byte the text of renderMetrics(), so the HTTP layer neither adds nor changes
        // anything.
        QCOMPARE(r.body, metrics::renderMetrics(*snapshot));
    }
}

void tst_MetricsServer::servesTheLatestSnapshot()
{
    MetricsServer server;
    QVERIFY(server.start(QStringLiteral("localhost:0"), QString()));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(server.port()));

    // Before anything is published: an agent with no devices yet, still a valid exposition.
    httpget::Response r = httpget::request(m_client, "GET", url);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, metrics::renderMetrics(MetricsSnapshot{}));

    const auto first = snapshotNamed(QStringLiteral("First"));
    server.publish(first);
    r = httpget::request(m_client, "GET", url);
    QCOMPARE(r.body, metrics::renderMetrics(*first));
    // A second scrape of the same snapshot gives the same text.
    QCOMPARE(httpget::request(m_client, "GET", url).body, r.body);

    // A large one, published from another thread while scrapes go on.
    auto large = snapshotNamed(QStringLiteral("Large"), 32767);
    // publish() has to work from a thread other than the one that made the server. After join() it
    // has returned, so the next scrape must already see the new snapshot.
    std::thread publisher([&] { server.publish(large); });
    publisher.join();
    r = httpget::request(m_client, "GET", url);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, metrics::renderMetrics(*large));

    // The server keeps no copy of a snapshot once a newer one is published.
    const std::weak_ptr<const MetricsSnapshot> gone = large;
    // Gives up the test's only reference. The lambda captured large by reference and holds none of
    // its own, so what is left belongs to the server.
    large.reset();
    QVERIFY(!gone.expired());
    server.publish(first);
    // Checked without waiting: the old snapshot has to be released by the time publish() returns.
    QVERIFY(gone.expired());
    QCOMPARE(httpget::request(m_client, "GET", url).body, metrics::renderMetrics(*first));
}

void tst_MetricsServer::listensWhereItIsTold_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("connectTo");
    QTest::addColumn<bool>("needsIPv6");

    QTest::newRow("IPv4 loopback") << QStringLiteral("127.0.0.1:0") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("another loopback address")
        << QStringLiteral("127.0.0.2:0") << QStringLiteral("127.0.0.2") << false;
    QTest::newRow("IPv6 loopback") << QStringLiteral("[::1]:0") << QStringLiteral("[::1]") << true;
    // A dual-stack socket sees IPv4 peers as ::ffff:127.0.0.1, which is still this machine.
    QTest::newRow("every address, IPv4 peer")
        << QStringLiteral("[::]:0") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("every address, IPv6 peer") << QStringLiteral("[::]:0") << QStringLiteral("[::1]") << true;
    QTest::newRow("every IPv4 address")
        << QStringLiteral("0.0.0.0:0") << QStringLiteral("127.0.0.1") << false;
}

void tst_MetricsServer::listensWhereItIsTold()
{
    QFETCH(QString, listen);
    QFETCH(QString, connectTo);
    QFETCH(bool, needsIPv6);
    // The row "every address, IPv4 peer" needs IPv6 as well, because the listening socket is an
    // IPv6 one even if the client is not.
    if (needsIPv6 && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback here");

    MetricsServer server;
    QSignalSpy errors(&server, &MetricsServer::errorRaised);
    // The empty list of allowed senders is enough, since all the clients in these rows come from
    // this machine.
    QVERIFY(server.start(listen, QString()));
    QCOMPARE(errors.size(), 0);
    const httpget::Response r = httpget::request(
        m_client, "GET", QUrl(QStringLiteral("http://%1:%2/metrics").arg(connectTo).arg(server.port())));
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.status, 200);
}

void tst_MetricsServer::failuresToListen_data()
{
    // The table is filled before a port is taken, so %1 holds its place until failuresToListen()
    // knows the number.
    QTest::addColumn<QString>("listen"); // %1: a port in use
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("port in use") << QStringLiteral("127.0.0.1:%1") << int(MetricsServer::PortInUseErrorNumber)
                                 << QStringLiteral("127.0.0.1:%1");
    QTest::newRow("port in use on loopback, every address asked")
        << QStringLiteral("0.0.0.0:%1") << int(MetricsServer::PortInUseErrorNumber)
        << QStringLiteral("in use");
    QTest::newRow("not host:port") << QStringLiteral("9464") << int(MetricsServer::ListenSpecErrorNumber)
                                   << QStringLiteral("\"9464\"");
    QTest::newRow("host name") << QStringLiteral("metrics.example:9464")
                               << int(MetricsServer::ListenSpecErrorNumber)
                               << QStringLiteral("MetricsListen");
    QTest::newRow("port out of range")
        << QStringLiteral("127.0.0.1:70000") << int(MetricsServer::ListenSpecErrorNumber)
        << QStringLiteral("65535");
}

void tst_MetricsServer::failuresToListen()
{
    QFETCH(QString, listen);
    QFETCH(int, number);
    QFETCH(QString, mentions);

    // Has to live until the end of the function, so that the port is still taken when start()
    // tries it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    // Guarded because arg() on a text without a place marker makes Qt warn, and init() turns any
    // warning into a failure.
    if (listen.contains(QLatin1String("%1")))
        listen = listen.arg(taken.serverPort());
    if (mentions.contains(QLatin1String("%1")))
        mentions = mentions.arg(taken.serverPort());

    MetricsServer server;
    QSignalSpy errors(&server, &MetricsServer::errorRaised);
    QVERIFY(!server.start(listen, QStringLiteral("127.0.0.1")));
    // One failure raises exactly one error, with its number first and its text second.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), number);
    const QString text = errors.at(0).at(1).toString();
    QVERIFY2(text.contains(mentions), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("runs on")), qPrintable(text));
    // A failed start leaves the server off, with port 0 like one that was never started.
    QVERIFY(!server.isListening());
    QCOMPARE(server.port(), quint16(0));
    // The one that holds the port keeps it.
    QVERIFY(taken.isListening());
}

void tst_MetricsServer::emptyListenIsOff()
{
    MetricsServer server;
    QSignalSpy errors(&server, &MetricsServer::errorRaised);
    // Blanks alone count as empty, which switches the server off. start() then returns true, so
    // only isListening() tells whether anything listens. The unusable list of senders raises no
    // error either.
    QVERIFY(server.start(QStringLiteral("  "), QStringLiteral("garbage")));
    QVERIFY(!server.isListening());
    QCOMPARE(server.port(), quint16(0));
    QCOMPARE(errors.size(), 0);
    // Publishing has to work with nobody listening, so callers need not ask first whether the
    // server is on.
    server.publish(snapshotNamed(QStringLiteral("Nobody asks")));
}

void tst_MetricsServer::stopAndRestart()
{
    MetricsServer server;
    QVERIFY(server.start(QStringLiteral("127.0.0.1:0"), QString()));
    // Read before stop(), after which port() returns 0.
    const quint16 port = server.port();
    server.publish(snapshotNamed(QStringLiteral("Kept")));
    server.stop();
    QCOMPARE(server.port(), quint16(0));
    const httpget::Response refused =
        httpget::request(m_client, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)));
    // 0 means that no HTTP answer came: the port is closed once stop() has returned.
    QCOMPARE(refused.status, 0);

    // Restarting on the same port works at once, and the snapshot published before is still there.
    QVERIFY(server.start(QStringLiteral("127.0.0.1:%1").arg(port), QString()));
    QCOMPARE(server.port(), port);
    const httpget::Response r =
        httpget::request(m_client, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)));
    QCOMPARE(r.status, 200);
    // Nothing was published after the restart, so the name can only come from the snapshot that
    // stop() left in place.
    QVERIFY(r.body.contains("name=\"Kept\""));
}

QTEST_GUILESS_MAIN(tst_MetricsServer)
#include "tst_metricsserver.moc"
