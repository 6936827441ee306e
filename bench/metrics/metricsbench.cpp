// Metrics endpoint with the largest device table (32,767 devices):
//  1. rendering alone;
//  2. a whole scrape over HTTP on 127.0.0.1, once with a fresh snapshot (rendered on request) and
//     once of a snapshot already rendered (target: 50 ms);
//  3. the GUI thread: a 5 ms timer runs, first alone (the machine's own noise), then while the main
//     thread builds and publishes a new snapshot every 250 ms and a client thread scrapes without
//     pause; the worst lateness of the timer is the longest stall (target: 20 ms).
// Usage: telvar_bench_metrics [seconds of each phase of the GUI thread test, default 10]. Build it in
// Release.

#include "metrics/metricsserver.h"
#include "metrics/rendermetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using metrics::DeviceMetrics;
using metrics::MetricsSnapshot;

namespace {

constexpr int Devices = 32767;

// What the device states hold: the snapshot is built from it as the agent would.
struct DeviceState
{
    QString address;
    QString name;
    qint16 machNo;
    DeviceMetrics::State state;
    double rtt;
    QDateTime lastAnswer;
    QDateTime silentSince;
};

std::vector<DeviceState> deviceStates()
{
    std::vector<DeviceState> states;
    states.reserve(Devices);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < Devices; ++i) {
        const auto state = i % 20 == 0   ? DeviceMetrics::State::Silent
                           : i % 20 == 1 ? DeviceMetrics::State::Unknown
                                         : DeviceMetrics::State::Answering;
        states.push_back({QStringLiteral("127.%1.%2.%3").arg(1 + i / 65536).arg(i / 256 % 256).arg(i % 256),
                          QStringLiteral("Zeiterfassung Halle %1 \"Tor %2\"").arg(i / 100).arg(i % 100),
                          qint16(i), state, 0.0001 + 0.000001 * (i % 1000), now.addSecs(-(i % 600)),
                          now.addSecs(-3600)});
    }
    return states;
}

std::shared_ptr<const MetricsSnapshot> snapshotOf(const std::vector<DeviceState> &states, quint64 cycle)
{
    auto snapshot = std::make_shared<MetricsSnapshot>();
    snapshot->devices.reserve(states.size());
    for (const DeviceState &s : states) {
        DeviceMetrics d;
        d.address = s.address;
        d.name = s.name;
        d.machNo = s.machNo;
        d.state = s.state;
        if (s.state != DeviceMetrics::State::Unknown) {
            d.rttSeconds = s.rtt;
            d.lastAnswer = s.lastAnswer;
        }
        if (s.state == DeviceMetrics::State::Silent)
            d.silentSince = s.silentSince;
        snapshot->devices.push_back(std::move(d));
    }
    snapshot->sweepDurationSeconds = 2.5;
    snapshot->sweepEnd = QDateTime::currentDateTimeUtc();
    snapshot->cyclesTotal = cycle;
    snapshot->version = QStringLiteral("1.0.0");
    return snapshot;
}

struct Stats
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// One scrape with QNetworkAccessManager on the calling thread: milliseconds, or -1 on failure.
double scrape(QNetworkAccessManager &client, const QUrl &url, qint64 *bytes = nullptr)
{
    QElapsedTimer t;
    t.start();
    QNetworkReply *reply = client.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const bool ok = reply->error() == QNetworkReply::NoError && body.endsWith('\n');
    reply->deleteLater();
    if (bytes)
        *bytes = body.size();
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    constexpr double ScrapeTargetMs = 50;
    constexpr double StallTargetMs = 20;

    const std::vector<DeviceState> states = deviceStates();
    std::shared_ptr<const MetricsSnapshot> snapshot = snapshotOf(states, 1);

    // 1. Rendering alone.
    Stats render;
    qsizetype size = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        size = metrics::renderMetrics(*snapshot).size();
        render.add(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("devices: %d, exposition: %.1f MB\n", Devices, double(size) / 1e6);
    std::printf("render:                median %6.1f ms, max %6.1f ms\n", render.median(), render.max());

    metrics::MetricsServer server;
    QObject::connect(&server, &metrics::MetricsServer::errorRaised, &app,
                     [](int number, const QString &text) {
                         std::fprintf(stderr, "error %d: %s\n", number, qPrintable(text));
                     });
    if (!server.start(QStringLiteral("127.0.0.1:0"), QString()))
        return 1;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(server.port()));

    // 2. Whole scrapes from this thread, with the server on its own.
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy::NoProxy);
    Stats fresh, cached;
    for (int i = 0; i < 20; ++i) {
        server.publish(snapshotOf(states, quint64(i)));
        fresh.add(scrape(client, url));
        cached.add(scrape(client, url));
    }
    if (std::min(fresh.ms.front(), cached.ms.front()) < 0) {
        std::fprintf(stderr, "a scrape failed\n");
        return 1;
    }
    std::printf("scrape, fresh snapshot: median %6.1f ms, max %6.1f ms (target %.0f ms)\n", fresh.median(),
                fresh.max(), ScrapeTargetMs);
    std::printf("scrape, same snapshot:  median %6.1f ms, max %6.1f ms\n", cached.median(), cached.max());

    // 3. The GUI thread: first alone (the machine's own noise), then while a client scrapes without
    // pause from another thread and the GUI thread publishes new snapshots.
    struct Phase
    {
        Stats lateness;
        Stats build;
        int scrapes = 0;
        int failures = 0;
    };
    auto runPhase = [&](bool loaded) {
        Phase phase;
        std::atomic<bool> stop = false;
        std::atomic<int> scrapes = 0;
        std::atomic<int> failures = 0;
        std::thread scraper;
        if (loaded) {
            scraper = std::thread([&] {
                QNetworkAccessManager threadClient;
                threadClient.setProxy(QNetworkProxy::NoProxy);
                while (!stop) {
                    if (scrape(threadClient, url) < 0)
                        ++failures;
                    ++scrapes;
                }
            });
        }
        QElapsedTimer tickClock;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, &app, [&] {
            phase.lateness.add(std::max(0.0, double(tickClock.nsecsElapsed()) / 1e6 - 5.0));
            tickClock.start();
        });
        quint64 cycle = 100;
        QTimer publisher;
        publisher.setInterval(250);
        QObject::connect(&publisher, &QTimer::timeout, &app, [&] {
            QElapsedTimer t;
            t.start();
            server.publish(snapshotOf(states, ++cycle));
            phase.build.add(double(t.nsecsElapsed()) / 1e6);
        });
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        tickClock.start();
        tick.start();
        if (loaded)
            publisher.start();
        loop.exec();
        stop = true;
        if (scraper.joinable())
            scraper.join();
        phase.scrapes = scrapes;
        phase.failures = failures;
        return phase;
    };
    auto percentile = [](Stats &s, double p) {
        std::sort(s.ms.begin(), s.ms.end());
        return s.ms.empty() ? 0 : s.ms[std::min(s.ms.size() - 1, size_t(double(s.ms.size()) * p))];
    };
    Phase idle = runPhase(false);
    Phase loaded = runPhase(true);
    std::printf("5 ms timer on the GUI thread, %d s each:\n", seconds);
    std::printf("  alone:                 lateness p99 %6.1f ms, worst %6.1f ms\n",
                percentile(idle.lateness, 0.99), idle.lateness.max());
    std::printf(
        "  scrapes + publishing:  lateness p99 %6.1f ms, worst %6.1f ms (target %.0f ms); %d scrapes (%d "
        "failed)\n",
        percentile(loaded.lateness, 0.99), loaded.lateness.max(), StallTargetMs, loaded.scrapes,
        loaded.failures);
    std::printf("  build + publish:       median %6.1f ms, max %6.1f ms\n", loaded.build.median(),
                loaded.build.max());
    return loaded.failures == 0 ? 0 : 1;
}
