#include "agent/signalwatcher.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <atomic>

namespace agent {

namespace {
// The console calls its handler on a thread of its own, which cannot carry a context: what it
// saw waits here as one bit per event, and an event object wakes the agent's thread.
HANDLE g_pending = nullptr;
std::atomic<unsigned> g_events{0};

constexpr DWORD HandledEvents[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                                   CTRL_SHUTDOWN_EVENT};

BOOL WINAPI onConsoleEvent(DWORD type)
{
    bool known = false;
    for (DWORD handled : HandledEvents)
        known = known || handled == type;
    if (!known)
        return FALSE;
    g_events.fetch_or(1u << type);
    SetEvent(g_pending);
    // Windows ends the process as soon as this returns from a close, logoff or shutdown event
    // (or after its own few seconds). Waiting here lets the agent end in order: the process ends
    // this thread when the agent's main() returns.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}
} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
    if (!g_pending && !(g_pending = CreateEventW(nullptr, FALSE, FALSE, nullptr)))
        return;
    auto *notifier = new QWinEventNotifier(g_pending, this);
    m_notifier = notifier;
    connect(notifier, &QWinEventNotifier::activated, this, &SignalWatcher::readSignal);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalWatcher::~SignalWatcher()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void SignalWatcher::readSignal()
{
    const unsigned events = g_events.exchange(0);
    for (DWORD type : HandledEvents) {
        if (events & (1u << type))
            emit terminationRequested(int(type));
    }
}

} // namespace agent
