// A real Prometheus server scrapes the metrics server on loopback: the label values it stores are
// the ones that went in, the target is healthy, and the shipped alert rules load and evaluate.
#include "httpget.h"
#include "metrics/metricsserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using metrics::DeviceMetrics;
using metrics::MetricsServer;
using metrics::MetricsSnapshot;

namespace {

// Names as they come out of a device database. Prometheus drops labels with empty values, so
// every one has some text.
const QStringList HostileNames = {
    QStringLiteral("Gate \"North\""),       QStringLiteral("C:\\Temp\\new\\"),
    QStringLiteral("first\nsecond"),        QStringLiteral("Hall\t3, row 2"),
    QStringLiteral("Zähler Büro – 東京 😀"), QStringLiteral("a,b=\"c\"},d{e="),
    QStringLiteral("\\n is no line feed"),
};

} // namespace

// Both test functions look at one Prometheus process and one metrics server, which initTestCase()
// sets up and nothing changes afterwards. They depend on time, not on each other: each polls until
// Prometheus has scraped or evaluated what it needs.
class tst_MetricsPrometheus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storesWhatWasServed();
    void targetAndRulesAreHealthy();

private:
    // Asks Prometheus's HTTP API and returns the list inside the answer. A failed request gives an
    // empty array too, which the polling callers take as "not yet".
    QJsonArray query(const QString &path, const QString &promql = QString());
    // Polls until the query has results or the time is up.
    QJsonArray waitFor(const QString &promql, int count);

    // Holds the configuration, the log and the database of Prometheus. Declared before the
    // process, it is destroyed after it, so the directory is not removed under a running
    // Prometheus.
    QTemporaryDir m_dir;
    MetricsServer m_server;
    QProcess m_prometheus;
    // 0 until initTestCase() has picked a port; query() builds its URLs from it.
    quint16 m_prometheusPort = 0;
    QNetworkAccessManager m_client;
};

void tst_MetricsPrometheus::initTestCase()
{
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    QVERIFY2(!prometheus.isEmpty(), "prometheus is missing (Debian package prometheus)");
    QVERIFY(m_dir.isValid());
    m_client.setProxy(QNetworkProxy::NoProxy);

    auto snapshot = std::make_shared<MetricsSnapshot>();
    for (int i = 0; i < HostileNames.size(); ++i) {
        DeviceMetrics d;
        d.address = QStringLiteral("127.0.0.%1").arg(i + 1);
        d.name = HostileNames.at(i);
        d.machNo = qint16(i);
        // Odd numbers are silent. Of the seven devices these are 1, 3 and 5, which gives the three
        // pending alerts expected at the end.
        d.state = i % 2 ? DeviceMetrics::State::Silent : DeviceMetrics::State::Answering;
        snapshot->devices.push_back(d);
    }
    snapshot->sweepEnd = QDateTime::currentDateTimeUtc();
    snapshot->version = QStringLiteral("9.8.7 \"test\"");
    // Nobody is listed as an allowed sender; Prometheus scrapes from loopback, which needs no
    // entry.
    QVERIFY(m_server.start(QStringLiteral("127.0.0.1:0"), QString()));
    // Published before Prometheus starts, so its first scrape already finds the devices.
    m_server.publish(snapshot);

    {
        // The block closes this socket again before Prometheus starts, as Prometheus has to bind
        // the same port itself.
        QTcpServer probe; // a free port for Prometheus's own web interface
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_prometheusPort = probe.serverPort();
    }
    // TELVAR_SOURCE_DIR has to name the source tree. Without it the path starts at /contrib, and
    // the check below fails and prints it.
    const QString rules = QString::fromLocal8Bit(qgetenv("TELVAR_SOURCE_DIR")) +
                          QStringLiteral("/contrib/prometheus/telvar-alerts.yml");
    QVERIFY2(QFile::exists(rules), qPrintable(rules));
    QFile config(m_dir.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // One-second intervals instead of Prometheus's default of a minute keep the polling loops
    // below short.
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: 1s\n"
                                "  evaluation_interval: 1s\n"
                                "rule_files:\n"
                                "  - %1\n"
                                "scrape_configs:\n"
                                "  - job_name: telvar\n"
                                "    static_configs:\n"
                                "      - targets: [\"127.0.0.1:%2\"]\n")
                     .arg(rules)
                     .arg(m_server.port())
                     .toUtf8());
    // Writes out what QFile still buffers; Prometheus reads the file as soon as it starts.
    config.close();
    // Prometheus logs to standard error, so the channels are merged to get its messages into the
    // file too.
    m_prometheus.setProcessChannelMode(QProcess::MergedChannels);
    m_prometheus.setStandardOutputFile(m_dir.filePath(QStringLiteral("prometheus.log")));
    m_prometheus.start(prometheus,
                       {QStringLiteral("--config.file=") + config.fileName(),
                        QStringLiteral("--storage.tsdb.path=") + m_dir.filePath(QStringLiteral("data")),
                        QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_prometheusPort)});
    // Says only that the process exists. Its web interface comes up later, and until then query()
    // returns nothing and its callers try again.
    QVERIFY(m_prometheus.waitForStarted(10000));
}

void tst_MetricsPrometheus::cleanupTestCase()
{
    // QtTest calls this even after a failed initTestCase(), when the process may never have been
    // started.
    if (m_prometheus.state() != QProcess::NotRunning) {
        // Asks Prometheus to shut down in order and kills it only after 10 s. Either way its end
        // is waited for, since the log is read and the directory removed afterwards.
        m_prometheus.terminate();
        if (!m_prometheus.waitForFinished(10000)) {
            m_prometheus.kill();
            m_prometheus.waitForFinished();
        }
    }
    if (QTest::currentTestFailed()) {
        QFile log(m_dir.filePath(QStringLiteral("prometheus.log")));
        if (log.open(QIODevice::ReadOnly))
            qInfo("prometheus log:\n%s", log.readAll().right(4000).constData());
    }
}

QJsonArray tst_MetricsPrometheus::query(const QString &path, const QString &promql)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(m_prometheusPort).arg(path));
    // The targets and rules endpoints are asked without an expression.
    if (!promql.isEmpty()) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("query"), promql);
        url.setQuery(q);
    }
    const httpget::Response r = httpget::request(m_client, "GET", url);
    // Covers status 0 as well, the refused connection while Prometheus is still starting.
    if (r.status != 200)
        return {};
    // Missing keys and broken JSON need no checks: QJsonDocument and QJsonValue turn them into
    // empty objects and arrays on the way down.
    const QJsonObject data =
        QJsonDocument::fromJson(r.body).object().value(QStringLiteral("data")).toObject();
    // The API keeps its list under a different key for each endpoint; anything else is treated as
    // an instant query.
    if (path.endsWith(QLatin1String("/targets")))
        return data.value(QStringLiteral("activeTargets")).toArray();
    if (path.endsWith(QLatin1String("/rules")))
        return data.value(QStringLiteral("groups")).toArray();
    return data.value(QStringLiteral("result")).toArray();
}

QJsonArray tst_MetricsPrometheus::waitFor(const QString &promql, int count)
{
    // New targets reach the scraper every 5 s; the first sample comes after about 6 s.
    QJsonArray result;
    // 60 rounds with pauses of 500 ms, so about 30 s and the time of the requests.
    for (int i = 0; i < 60; ++i) {
        result = query(QStringLiteral("/api/v1/query"), promql);
        if (result.size() >= count)
            break;
        QTest::qWait(500);
    }
    // After a timeout this is the last, possibly short result, and after a success it may hold
    // more than count. Callers therefore compare the size themselves.
    return result;
}

void tst_MetricsPrometheus::storesWhatWasServed()
{
    const QJsonArray series = waitFor(QStringLiteral("telvar_device_up"), int(HostileNames.size()));
    QCOMPARE(series.size(), HostileNames.size());
    QStringList names;
    for (const QJsonValue &s : series) {
        const QJsonObject metric = s.toObject().value(QStringLiteral("metric")).toObject();
        const QString name = metric.value(QStringLiteral("name")).toString();
        // Labels are strings in the JSON, even those that hold a number.
        const int machNo = metric.value(QStringLiteral("machno")).toString().toInt();
        // value() gives an empty string for an index out of range, so an unexpected machno fails
        // the comparison instead of stopping the program.
        QCOMPARE(name, HostileNames.value(machNo));
        QCOMPARE(metric.value(QStringLiteral("address")).toString(),
                 QStringLiteral("127.0.0.%1").arg(machNo + 1));
        // A sample is a pair of time and value, with the value as a string: [time, "1"].
        QCOMPARE(s.toObject().value(QStringLiteral("value")).toArray().at(1).toString(),
                 machNo % 2 ? QStringLiteral("0") : QStringLiteral("1"));
        names << name;
    }
    // The loop matched each series with its own device; the sorted lists show that no name is
    // missing or stored twice.
    names.sort();
    QStringList expected = HostileNames;
    expected.sort();
    QCOMPARE(names, expected);

    const QJsonArray build = waitFor(QStringLiteral("telvar_build_info"), 1);
    QCOMPARE(build.size(), 1);
    QCOMPARE(build.at(0)
                 .toObject()
                 .value(QStringLiteral("metric"))
                 .toObject()
                 .value(QStringLiteral("version"))
                 .toString(),
             QStringLiteral("9.8.7 \"test\""));
}

void tst_MetricsPrometheus::targetAndRulesAreHealthy()
{
    // up becomes 1 only after a successful scrape. Asked earlier, the target's health could still
    // be unknown.
    const QJsonArray up = waitFor(QStringLiteral("up{job=\"telvar\"} == 1"), 1);
    QCOMPARE(up.size(), 1);
    const QJsonArray targets = query(QStringLiteral("/api/v1/targets"));
    QCOMPARE(targets.size(), 1);
    QCOMPARE(targets.at(0).toObject().value(QStringLiteral("health")).toString(), QStringLiteral("up"));
    QCOMPARE(targets.at(0).toObject().value(QStringLiteral("lastError")).toString(), QString());

    // Every rule has been evaluated at least once without an error.
    QJsonArray groups;
    for (int i = 0; i < 20; ++i) {
        groups = query(QStringLiteral("/api/v1/rules"));
        // No groups must not count as evaluated, or a failed request would end the loop at once.
        bool evaluated = !groups.isEmpty();
        for (const QJsonValue &g : std::as_const(groups)) {
            for (const QJsonValue &r : g.toObject().value(QStringLiteral("rules")).toArray())
                evaluated = evaluated && r.toObject().value(QStringLiteral("health")).toString() !=
                                             QLatin1String("unknown");
        }
        if (evaluated)
            break;
        QTest::qWait(500);
    }
    // After the wait every rule has to be "ok"; a rule still unknown fails here too, with its name
    // and last error.
    int rules = 0;
    for (const QJsonValue &g : std::as_const(groups)) {
        for (const QJsonValue &r : g.toObject().value(QStringLiteral("rules")).toArray()) {
            const QJsonObject rule = r.toObject();
            QVERIFY2(rule.value(QStringLiteral("health")).toString() == QLatin1String("ok"),
                     qPrintable(rule.value(QStringLiteral("name")).toString() + QStringLiteral(": ") +
                                rule.value(QStringLiteral("lastError")).toString()));
            ++rules;
        }
    }
    // With no rules at all the loop above would pass without checking anything.
    QVERIFY(rules > 0);
    // The silent devices are pending alerts already (they fire after 5 minutes).
    const QJsonArray pending =
        waitFor(QStringLiteral("ALERTS{alertname=\"TelvarDeviceSilent\",alertstate=\"pending\"}"),
                int(HostileNames.size() / 2));
    // 7 / 2 is 3, the number of odd indexes from 0 to 6 and so of silent devices.
    QCOMPARE(pending.size(), int(HostileNames.size() / 2));
}

QTEST_GUILESS_MAIN(tst_MetricsPrometheus)
#include "tst_metricsprometheus.moc"
