#pragma once

#include "config/secretsource.h"
#include "inventory/devicedatabase.h"
#include "inventory/devicetable.h"
#include "monitor/checkrange.h"
#include "monitor/checkreport.h"

#include <QObject>
#include <memory>

namespace inventory {
class MdbDeviceLoader;
}
namespace probe {
class IcmpEchoEngine;
class DeviceLog;
class DeviceSweep;
} // namespace probe

namespace app {

// `--check`: one probe of every device, reported as a monitoring plugin. Reads the database
// password like the agent, opens the database, loads the devices through the reader process and
// sweeps them once with the real echo engine. It binds no port and mails nothing. The log lines
// are collected, not printed during the sweep; the whole report is written at the end.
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
    void onSecretRead(const QString &key, const QString &value, bool found, const QString &errorText);
    void onLoaded(bool ok);
    void onSwept(bool completed);
    void finish(const monitor::CheckReport &report);

    QString m_applicationFolder;
    monitor::CheckRange m_warning;
    monitor::CheckRange m_critical;
    config::SecretSource m_secrets;
    inventory::DeviceDatabase m_database;
    inventory::DeviceTable m_table;
    std::unique_ptr<inventory::MdbDeviceLoader> m_loader;
    std::unique_ptr<probe::IcmpEchoEngine> m_echo;
    probe::DeviceLog *m_log = nullptr;
    probe::DeviceSweep *m_sweep = nullptr;
    QString m_problem;
    bool m_done = false;
};

} // namespace app
