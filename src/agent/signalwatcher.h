#pragma once

#include <QObject>

class QSocketNotifier;

namespace agent {

// Turns the platform's requests to end (SIGTERM, SIGINT and SIGHUP) into a Qt signal on the
// agent's thread, so a service manager or a logout ends the agent in order, as a user's close
// would.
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

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace agent
