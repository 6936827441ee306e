/*
 * Runs one check as a chain of steps: start() asks for the database password, onSecretRead() opens
 * the database and starts the loader, onLoaded() sweeps the loaded devices, and onSwept() turns
 * the outcomes into a report. The signal of one step starts the next, so the result comes through
 * finished(), not from start(). Errors raised on the way are kept in m_problem, and a step that
 * finds one there ends the chain with an unknown report. Both good and bad endings go through
 * finish().
 */
#include "app/checkmode.h"

#include "app/alertoptions.h"
#include "inventory/mdbdeviceloader.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine.h"

#include <QDir>
#include <cstdio>

namespace app {

CheckMode::CheckMode(const QString &applicationFolder, const monitor::CheckRange &warning,
                     const monitor::CheckRange &critical, QObject *parent)
    : QObject(parent), m_applicationFolder(applicationFolder), m_warning(warning), m_critical(critical),
      m_secrets(this)
{
    connect(&m_secrets, &config::SecretSource::done, this, &CheckMode::onSecretRead);
}

CheckMode::~CheckMode()
{
    // The sweep refers to the echo engine.
    delete m_sweep;
}

void CheckMode::start()
{
    m_secrets.read(config::SecretStore::databasePasswordKey());
}

void CheckMode::onSecretRead(const QString &, const QString &value, bool found, const QString &)
{
    // An unreachable keychain means no password, as for the agent; a database that needs one then
    // fails to open and says so.
    const inventory::DatabaseResult opened = m_database.open(m_applicationFolder, found ? value : QString());
    if (!opened.ok) {
        finish(monitor::CheckReport::unknown(QStringLiteral("database cannot be opened: error %1: %2")
                                                 .arg(opened.errorNumber)
                                                 .arg(opened.description)));
        return;
    }
    m_loader = std::make_unique<inventory::MdbDeviceLoader>(
        m_database, m_table, QDir(m_applicationFolder).filePath(QStringLiteral("telvar-device-reader")));
    // Connected before load(), so an error raised while load() runs is not lost. The first error
    // is kept, and onLoaded() puts it in the report.
    connect(
        m_loader.get(), &inventory::DeviceLoader::errorRaised, this, [this](int number, const QString &text) {
            if (m_problem.isEmpty())
                m_problem = QStringLiteral("devices cannot be loaded: error %1: %2").arg(number).arg(text);
        });
    connect(m_loader.get(), &inventory::DeviceLoader::finished, this, &CheckMode::onLoaded);
    m_loader->load();
}

void CheckMode::onLoaded(bool ok)
{
    // An error raised during loading ends the check even when ok is true; if none was raised, a
    // general text takes its place.
    if (!ok || !m_problem.isEmpty()) {
        finish(monitor::CheckReport::unknown(m_problem.isEmpty() ? QStringLiteral("devices cannot be loaded")
                                                                 : m_problem));
        return;
    }
    m_echo = std::make_unique<probe::IcmpEchoEngine>();
    m_log = new probe::DeviceLog(this);
    m_log->setEchoStream(nullptr);
    // The sweep gets no parent, so the destructor deletes it, while the engine, table and log it
    // was given still exist.
    m_sweep = new probe::DeviceSweep(*m_echo, m_table, *m_log);
    // Silent means the same here as in the agent's own mails.
    m_sweep->setConfirmEchoes(AlertOptions::read().confirmEchoes);
    connect(m_sweep, &probe::DeviceSweep::echoServiceUnavailable, this, [this](const QString &reason) {
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("no ICMP echo can be sent: ") + reason;
    });
    connect(m_sweep, &probe::DeviceSweep::errorRaised, this, [this](int number, const QString &text) {
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("the sweep failed: error %1: %2").arg(number).arg(text);
    });
    connect(m_sweep, &probe::DeviceSweep::finished, this, &CheckMode::onSwept);
    m_sweep->start();
}

void CheckMode::onSwept(bool completed)
{
    // Without an echo socket every device reads as silent: that says nothing about the devices.
    if (!completed || !m_problem.isEmpty()) {
        finish(monitor::CheckReport::unknown(m_problem.isEmpty() ? QStringLiteral("the sweep ended early")
                                                                 : m_problem));
        return;
    }
    finish(monitor::CheckReport::fromSweep(m_sweep->outcomes(), m_log->lines(), m_warning, m_critical));
}

void CheckMode::finish(const monitor::CheckReport &report)
{
    // The first report wins: a later call neither prints nor emits, so the caller gets one status.
    if (m_done)
        return;
    m_done = true;
    std::fputs(report.text.toUtf8().constData(), stdout);
    // Flushed before the signal, so the report is out even if the receiver ends the process.
    std::fflush(stdout);
    emit finished(int(report.status));
}

} // namespace app
