#include "agent/signalwatcher.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agent {

namespace {
// Self-pipe: the write end must be reachable from an async-signal handler, which cannot carry a context.
int g_signalFd[2] = {-1, -1};

void onSignal(int number)
{
    // The number travels as the byte itself, so SIGTERM arrives as 15. The socket is non-blocking,
    // so a full buffer cannot hang the handler.
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_signalFd[0], &byte, 1);
}
} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
    if (g_signalFd[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFd) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, this);
    m_notifier = notifier;
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

void SignalWatcher::readSignal()
{
    unsigned char byte = 0;
    // Reads until the socket is empty; several waiting signals give one emission each.
    while (::read(g_signalFd[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}

} // namespace agent
