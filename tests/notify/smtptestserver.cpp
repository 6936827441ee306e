/*
 * Runs a Python SMTP server as a child process and reads back the mail it took. start() writes the
 * credentials to the server's stdin and waits for a "PORT" line on its stdout; the same stdin
 * stays open until stop() closes it to end the server. Deferred recipients go out and messages
 * come back as files in m_outDir, which lives as long as this object, so messages() still works
 * after stop().
 */
#include "smtptestserver.h"

#include <QDir>
#include <QJsonDocument>
#include <QTcpServer>

SmtpTestServer::~SmtpTestServer()
{
    stop();
}

void SmtpTestServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel(); // the server stops when its stdin closes
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

bool SmtpTestServer::setDeferred(const QStringList &recipients)
{
    // The whole list is replaced at each call. An empty list still writes a single line feed, so
    // the byte count is 1 and the call succeeds.
    QFile file(QDir(m_outDir.path()).filePath(QStringLiteral("deferred")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write((recipients.join(u'\n') + u'\n').toUtf8()) > 0;
}

bool SmtpTestServer::start(const QString &mode, const QString &certDir, const QString &user,
                           const QString &password, quint16 port)
{
    const QString script = qEnvironmentVariable("SMTP_TEST_SERVER");
    QStringList args{script};
    if (port != 0)
        args << QStringLiteral("--port") << QString::number(port);
    args << mode << m_outDir.path();
    if (!certDir.isEmpty())
        args << certDir + QStringLiteral("/cert.pem") << certDir + QStringLiteral("/key.pem");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("python3 did not start");
        return false;
    }
    // Compact JSON has no line breaks, so the credentials are exactly one line. The channel is
    // left open here because closing it ends the server.
    QJsonObject creds{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}};
    m_process.write(QJsonDocument(creds).toJson(QJsonDocument::Compact) + '\n');
    // A read can bring just part of a line, hence the loop. Each wait has its own 10 seconds, and
    // a server that exits early also ends it with false.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            m_error = QStringLiteral("the SMTP test server did not report its port");
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        m_error = QStringLiteral("unexpected output: ") + QString::fromUtf8(line);
        return false;
    }
    m_port = quint16(line.mid(5).toUInt());
    return m_port != 0;
}

QList<SmtpTestServer::Message> SmtpTestServer::messages() const
{
    QList<Message> out;
    const QDir dir(m_outDir.path());
    // Sorted by file name. Chopping 5 characters removes ".json", so "x.json" pairs with "x.eml";
    // a pair with a file that cannot be opened is left out.
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile meta(dir.filePath(name));
        QFile eml(dir.filePath(name.chopped(5) + QStringLiteral(".eml")));
        if (!meta.open(QIODevice::ReadOnly) || !eml.open(QIODevice::ReadOnly))
            continue;
        out.append({eml.readAll(), QJsonDocument::fromJson(meta.readAll()).object()});
    }
    return out;
}

bool SmtpTestServer::makeCertificate(const QString &dir)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    // waitForFinished() is also false when openssl could not be started, and the exit code only
    // means something after a normal exit.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

quint16 SmtpTestServer::closedPort()
{
    // Bind, note the port, close: nothing listens there afterwards, so a connect is refused.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
