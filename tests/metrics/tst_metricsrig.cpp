// Scrapes from another host. Runs inside scripts/rig.sh: the test joins the rig's namespace to a
// foreign one of its own by a veth pair (198.18.0.1 here, 198.18.0.2 there; neither exists
// outside), and a Python client in the foreign namespace asks the metrics server.
#include "httpget.h"
#include "metrics/metricsserver.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using metrics::MetricsServer;

namespace {

constexpr char RigSide[] = "198.18.0.1";
constexpr char ForeignSide[] = "198.18.0.2";

// Each request line "host port method path" is answered with the HTTP status or "error ...". The
// first requests are retried while the veth link comes up.
constexpr char ClientScript[] = R"(
import http.client, sys, time
source = sys.argv[1]
print("ready", flush=True)
for line in sys.stdin:
    host, port, method, path = line.split()
    deadline = time.monotonic() + 10
    while True:
        try:
            c = http.client.HTTPConnection(host, int(port), timeout=5, source_address=(source, 0))
            c.request(method, path)
            r = c.getresponse()
            r.read()
            print(r.status, flush=True)
            break
        except OSError as e:
            if time.monotonic() > deadline:
                print("error", e, flush=True)
                break
            time.sleep(0.1)
)";

// Runs a command to its end and wants exit code 0 within 10 s. Only a failure writes *error: the
// command line, its output and Qt's reason, which covers a program that could not be started.
bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                 QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    return true;
}

// A second host made of one Python process in a network namespace of its own. start() has to
// succeed before request() is used. The namespace lasts as long as the process, and the veth pair
// goes with it.
class ForeignHost
{
public:
    QString start()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
        if (python.isEmpty() || ip.isEmpty())
            return QStringLiteral("python3 or ip is missing");
        // Python's tracebacks go to the test's standard error, so they cannot be mistaken for
        // answer lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // unshare replaces itself with Python, so processId() below is the process inside the new
        // namespace.
        m_process.start(QStringLiteral("unshare"),
                        {QStringLiteral("--net"), python, QStringLiteral("-c"),
                         QString::fromLatin1(ClientScript), QString::fromLatin1(ForeignSide)});
        // The word "ready" proves that Python already runs in the new namespace. With only a
        // started process, /proc/<pid>/ns/net could still be the namespace of the test.
        if (!m_process.waitForStarted(10000) || !readLine().startsWith("ready"))
            return QStringLiteral("the foreign namespace did not start");
        const QString pid = QString::number(m_process.processId());
        const QString netns = QStringLiteral("--net=/proc/%1/ns/net").arg(pid);
        QString error;
        // The chain stops at the first command that fails. The order matters: the link is made
        // with its far end put straight into the foreign namespace, then each end gets its address
        // and is brought up. The far end is not visible from here, so its commands go through
        // nsenter.
        if (!run(ip,
                 {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("mx-rig"),
                  QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                  QStringLiteral("name"), QStringLiteral("mx-foreign"), QStringLiteral("netns"), pid},
                 &error) ||
            !run(ip,
                 {QStringLiteral("addr"), QStringLiteral("add"),
                  QLatin1String(RigSide) + QStringLiteral("/30"), QStringLiteral("dev"),
                  QStringLiteral("mx-rig")},
                 &error) ||
            !run(ip,
                 {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("mx-rig"),
                  QStringLiteral("up")},
                 &error) ||
            !run(QStringLiteral("nsenter"),
                 {netns, ip, QStringLiteral("addr"), QStringLiteral("add"),
                  QLatin1String(ForeignSide) + QStringLiteral("/30"), QStringLiteral("dev"),
                  QStringLiteral("mx-foreign")},
                 &error) ||
            !run(QStringLiteral("nsenter"),
                 {netns, ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("mx-foreign"),
                  QStringLiteral("up")},
                 &error))
            return error;
        return QString();
    }

    // Closing standard input ends the client's loop over its lines, and Python exits by itself; it
    // is killed only if that takes more than 5 s.
    ~ForeignHost()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The HTTP status the foreign host got, or the text of its failure.
    QByteArray request(const QByteArray &method, const QByteArray &host, quint16 port, const QByteArray &path)
    {
        // The client splits the line at blanks into exactly four fields, so none may be empty or
        // contain a blank. One answer line comes back for each request line, which keeps the two
        // in step.
        m_process.write(host + ' ' + QByteArray::number(port) + ' ' + method + ' ' + path + '\n');
        return readLine();
    }

private:
    QByteArray readLine()
    {
        // A read may bring only part of a line, so waiting goes on until the line end is there.
        while (!m_process.canReadLine()) {
            // 20 s outlasts the client's own limit: it stops retrying after 10 s, and a last
            // connection attempt adds up to 5 s. Its "error ..." line so arrives before this text
            // is used.
            if (!m_process.waitForReadyRead(20000))
                return "no answer from the foreign host";
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

// Standard error of this process, captured into a file for as long as the object lives.
class StderrCapture
{
public:
    // Works on the file descriptor and not on the stream, so it catches output of every thread, by
    // whatever way it is written. A child started earlier keeps its own copy of the old descriptor
    // and is not captured.
    StderrCapture()
    {
        std::fflush(stderr);
        // The copy keeps the real standard error open while its number points to the file.
        m_saved = dup(STDERR_FILENO);
        if (m_file.open())
            dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Puts standard error back and returns what was captured. A second call, such as the
    // destructor's after an explicit one, finds m_saved at -1 and leaves the descriptors alone.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            // Text still buffered belongs to the capture, so it has to go out before the
            // descriptor is switched back.
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        // The file and the redirected descriptor share one position, which the output has moved to
        // the end.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Takes CAP_NET_BIND_SERVICE out of this thread's effective set for as long as the object lives:
// a service started without the file capability. Threads started meanwhile inherit the lack.
class NoBindCapability
{
public:
    NoBindCapability() : m_ok(setBindService(false)) {}
    // The capability left only the effective set and stayed in the permitted one, so the thread
    // may raise it again.
    ~NoBindCapability() { setBindService(true); }
    // A copy would give the capability back when it is destroyed, while the original still counts
    // on its absence.
    NoBindCapability(const NoBindCapability &) = delete;
    NoBindCapability &operator=(const NoBindCapability &) = delete;
    bool ok() const { return m_ok; }

private:
    // Reads the thread's sets first and changes a single bit, so the other capabilities stay as
    // they are.
    static bool setBindService(bool on)
    {
        // Process number 0 means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 spreads the 64 capability bits over two structures. CAP_NET_BIND_SERVICE is
        // number 10, so its bit is in the first one.
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        if (on)
            data[0].effective |= 1U << CAP_NET_BIND_SERVICE;
        else
            data[0].effective &= ~(1U << CAP_NET_BIND_SERVICE);
        return syscall(SYS_capset, &header, data) == 0;
    }

    bool m_ok = false;
};

} // namespace

// The foreign host is shared by all test functions, as setting it up takes several commands; each
// function starts a metrics server of its own.
class tst_MetricsRig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void senders_data();
    void senders();
    void refusalsAreLoggedOnce();
    void privilegedPortNeedsTheCapability();

private:
    // Stays null until initTestCase() has found the rig; the destructor then stops the foreign
    // host after the last test.
    std::unique_ptr<ForeignHost> m_foreign;
    QNetworkAccessManager m_client;
};

void tst_MetricsRig::init()
{
    // Qt's warnings about threads and timers point at real faults of the server.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void tst_MetricsRig::initTestCase()
{
    // A skip in initTestCase() skips every test function, so none of them touches m_foreign or the
    // network outside the rig.
    if (qgetenv("TELVAR_RIG") != "1")
        QSKIP("needs the namespace of scripts/rig.sh");
    m_client.setProxy(QNetworkProxy::NoProxy);
    m_foreign = std::make_unique<ForeignHost>();
    const QString error = m_foreign->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_MetricsRig::senders_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("allowFrom");
    QTest::addColumn<bool>("fromForeign"); // else from this machine's veth address
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    const QString rig = QLatin1String(RigSide) + QStringLiteral(":0");
    const QString every = QStringLiteral("[::]:0"); // IPv4 peers arrive as ::ffff:198.18.0.2
    // Nine rows for each of the two listen texts. The text is part of the row's name, which keeps
    // the names distinct.
    for (const QString &listen : {rig, every}) {
        const QByteArray tag = listen.toLatin1();
        QTest::addRow("%s, foreign, nothing allowed", tag.constData())
            << listen << QString() << true << QByteArray("GET") << QByteArray("/metrics") << 403;
        // 403 and not 404: the sender is judged before the path, so a refused host does not learn
        // which paths exist. The POST row below shows the same for the method, with 403 instead of
        // 405.
        QTest::addRow("%s, foreign, unknown path", tag.constData())
            << listen << QString() << true << QByteArray("GET") << QByteArray("/nothing") << 403;
        QTest::addRow("%s, foreign, other method", tag.constData())
            << listen << QString() << true << QByteArray("POST") << QByteArray("/metrics") << 403;
        QTest::addRow("%s, foreign, others allowed", tag.constData())
            << listen << QStringLiteral("198.18.0.3 127.0.0.1, ::ffff:198.18.0.1") << true
            << QByteArray("GET") << QByteArray("/metrics") << 403;
        QTest::addRow("%s, foreign, allowed", tag.constData())
            << listen << QStringLiteral("198.18.0.2") << true << QByteArray("GET") << QByteArray("/metrics")
            << 200;
        // An entry that is no address is passed over without spoiling the rest, and blanks, commas
        // and semicolons all separate entries.
        QTest::addRow("%s, foreign, allowed among junk", tag.constData())
            << listen << QStringLiteral(" no-address;198.18.0.3,198.18.0.2 ") << true << QByteArray("GET")
            << QByteArray("/metrics") << 200;
        // The IPv4-mapped form has to match on the plain IPv4 socket too, where the peer arrives
        // as 198.18.0.2.
        QTest::addRow("%s, foreign, allowed as IPv4-mapped", tag.constData())
            << listen << QStringLiteral("::ffff:198.18.0.2") << true << QByteArray("GET")
            << QByteArray("/metrics") << 200;
        // An allowed sender gets the usual routing, here 404 for the unknown path.
        QTest::addRow("%s, foreign, allowed, unknown path", tag.constData())
            << listen << QStringLiteral("198.18.0.2") << true << QByteArray("GET") << QByteArray("/nothing")
            << 404;
        // This machine by an address of one of its interfaces, not loopback.
        QTest::addRow("%s, own interface address", tag.constData())
            << listen << QString() << false << QByteArray("GET") << QByteArray("/metrics") << 200;
    }
}

void tst_MetricsRig::senders()
{
    QFETCH(QString, listen);
    QFETCH(QString, allowFrom);
    QFETCH(bool, fromForeign);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);

    MetricsServer server;
    QVERIFY(server.start(listen, allowFrom));
    server.publish(std::make_shared<metrics::MetricsSnapshot>());
    if (fromForeign) {
        QCOMPARE(m_foreign->request(method, RigSide, server.port(), path), QByteArray::number(status));
    } else {
        const httpget::Response r = httpget::request(m_client, method,
                                                     QUrl(QStringLiteral("http://%1:%2%3")
                                                              .arg(QLatin1String(RigSide))
                                                              .arg(server.port())
                                                              .arg(QLatin1String(path))));
        // error is set only when no HTTP answer came at all, which tells a lost connection from a
        // wrong status.
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.status, status);
    }
}

void tst_MetricsRig::refusalsAreLoggedOnce()
{
    MetricsServer server;
    QVERIFY(server.start(QLatin1String(RigSide) + QStringLiteral(":0"), QString()));
    // Begins after start(), so that anything written while starting is not counted. If a
    // comparison below fails and returns early, the destructor puts standard error back.
    StderrCapture capture;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_foreign->request("GET", RigSide, server.port(), "/metrics"), QByteArray("403"));
    // Stopped before the capture is read, so the server cannot add to it afterwards.
    server.stop();
    // trimmed() removes the last line end, which would otherwise give an empty extra element.
    const QList<QByteArray> lines = capture.restore().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    // Needed beside the count: splitting an empty capture also gives one element, but that one
    // does not name the foreign address.
    QVERIFY2(lines.at(0).contains(ForeignSide), lines.at(0).constData());
}

void tst_MetricsRig::privilegedPortNeedsTheCapability()
{
    // The rig's namespace keeps the kernel's default: ports below 1024 need the capability.
    QFile start(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    QVERIFY(start.open(QIODevice::ReadOnly));
    // The test uses port 80, so the first open port has to be above it. Unreadable text converts
    // to 0 and fails here as well.
    QVERIFY2(start.readAll().trimmed().toInt() > 80, "ports below 1024 are open to everyone here");

    MetricsServer server;
    QSignalSpy errors(&server, &MetricsServer::errorRaised);
    {
        // The inner block limits the lack to the first start(). The object has to exist before
        // that call, because threads inherit the capabilities of the thread that starts them.
        NoBindCapability dropped;
        QVERIFY(dropped.ok());
        QVERIFY(!server.start(QStringLiteral("127.0.0.1:80"), QString()));
    }
    // One failed start gives one signal, with the number first and the text second.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), int(MetricsServer::NotPermittedErrorNumber));
    const QString text = errors.at(0).at(1).toString();
    // The text has to name the address that failed and the tool that grants the capability.
    QVERIFY2(text.contains(QLatin1String("127.0.0.1:80")) && text.contains(QLatin1String("setcap")),
             qPrintable(text));
    // With the capability (as the installed agent has it) the same port works.
    QVERIFY(server.start(QStringLiteral("127.0.0.1:80"), QString()));
    // The same object starts after a failure, so a failed start() leaves nothing behind that
    // blocks the next one.
    QCOMPARE(server.port(), quint16(80));
}

QTEST_GUILESS_MAIN(tst_MetricsRig)
#include "tst_metricsrig.moc"
