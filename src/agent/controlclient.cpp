/*
 * Plays the client's side of one control request with blocking socket calls, so no event loop has
 * to run. It connects to the first path that answers, sends the line, collects text until the
 * server closes the connection, and reads the verdict from the last line.
 */
#include "agent/controlclient.h"

#include "agent/commandline.h"
#include "agent/controlserver.h"

#include <QLocalSocket>

#include <cstdio>

namespace agent {

namespace {
// Limits each single wait, not the whole exchange: every path tried and every chunk of the answer
// gets its own ten seconds.
constexpr int TimeoutMs = 10000;

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
} // namespace

int sendControlRequest(const ControlRequest &request, const QString &program)
{
    QLocalSocket socket;
    QString tried;
    for (const QString &path : ControlServer::clientPaths()) {
        socket.connectToServer(path);
        if (socket.waitForConnected(TimeoutMs))
            break;
        tried += (tried.isEmpty() ? QString() : QStringLiteral(", ")) + path;
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        print(stderr, program + QStringLiteral(": no running agent answers (tried %1)\n").arg(tried));
        return CommandLine::ExitFailure;
    }
    // The server acts only once it can read a whole line, so the newline is part of the request.
    socket.write((request.toLine() + u'\n').toUtf8());
    socket.flush();
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(TimeoutMs))
        answer += socket.readAll();
    // Picks up bytes still buffered when the connection closed and ended the loop.
    answer += socket.readAll();
    const QStringList lines = QString::fromUtf8(answer).split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty()) {
        print(stderr, program + QStringLiteral(": the agent gave no answer\n"));
        return CommandLine::ExitFailure;
    }
    // Stops before the last line, which is the verdict: "a", "b", "ok" prints a and b and returns
    // 0.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        print(stdout, lines.at(i) + u'\n');
    if (lines.last() == QLatin1String("ok"))
        return CommandLine::ExitOk;
    QString reason = lines.last();
    reason.replace(QLatin1String("error\t"), QString());
    print(stderr, program + QStringLiteral(": the agent refused: ") + reason + u'\n');
    return CommandLine::ExitFailure;
}

} // namespace agent
