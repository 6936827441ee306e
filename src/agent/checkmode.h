#pragma once

#include "agent/agentstartup.h"
#include "monitor/checkrange.h"
#include "monitor/checkreport.h"
#include "monitor/outagetrace.h"

#include <QObject>

namespace probe {
class DeviceLog;
class DeviceSweep;
} // namespace probe

namespace agent {

// `--check`: one probe of every device, reported as a monitoring plugin. Starts like the agent
// (database password, database, the real parts from the settings), loads the devices through the
// reader process and sweeps them once. It binds no port and mails nothing. The log lines are
// collected, not printed during the sweep; the whole report is written at the end.
class CheckMode : public QObject
{
    Q_OBJECT
public:
    CheckMode(const QString &applicationFolder, const monitor::CheckRange &warning,
              const monitor::CheckRange &critical, QObject *parent = nullptr);
    ~CheckMode() override;

    void start();

signals:
    // The report has been written to standard output; the plugin status is the exit status.
    void finished(int status);

private:
    void load(const AgentParts &parts);
    void onLoaded(bool ok);
    void onSwept(bool completed);
    void report();
    void finish(const monitor::CheckReport &report);
    // Devices of the sweep with a mute or acknowledgement in force, as the history file says.
    int heldDevices() const;

    monitor::CheckRange m_warning;
    monitor::CheckRange m_critical;
    AgentStartup m_startup;
    AgentParts m_parts;
    probe::DeviceLog *m_log = nullptr;
    probe::DeviceSweep *m_sweep = nullptr;
    // With OutageSummary=1, the breaks in the paths to subnets with many silent devices.
    monitor::OutageTrace *m_outages = nullptr;
    QString m_problem;
    bool m_done = false;
};

} // namespace agent
