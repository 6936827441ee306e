#pragma once

#include <QObject>

namespace agent {

// Turns the platform's requests to end (SIGTERM, SIGINT and SIGHUP on Linux; the console's Ctrl-C,
// Ctrl-Break, close, logoff and shutdown events on Windows) into a Qt signal on the agent's
// thread, so a service manager or a logout ends the agent in order, as a user's close would.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QObject *m_notifier = nullptr; // the platform's notifier of a pending request
};

} // namespace agent
