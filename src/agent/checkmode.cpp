/*
 * Probes the devices once and prints a single plugin report. Control moves by signals: the
 * start-up hands its parts to load(), the end of loading leads to onLoaded(), which builds and
 * starts the sweep, and the end of the sweep leads to onSwept(), which may trace outages before
 * report(). An error on the way is noted in m_problem and turns the result into UNKNOWN. Success
 * and failure both end in finish(), which writes the text and emits the status.
 */
#include "agent/checkmode.h"

#include "agent/agentservices.h"
#include "config/settingtable.h"
#include "history/historyreader.h"
#include "inventory/deviceloader.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"

#include <cstdio>

namespace agent {

CheckMode::CheckMode(const QString &applicationFolder, const monitor::CheckRange &warning,
                     const monitor::CheckRange &critical, QObject *parent)
    : QObject(parent), m_warning(warning), m_critical(critical),
      m_startup(AgentRuntime::Use::Check, applicationFolder)
{
    connect(&m_startup, &AgentStartup::ready, this, &CheckMode::load);
    connect(&m_startup, &AgentStartup::failed, this, [this](int number, const QString &description) {
        finish(monitor::CheckReport::unknown(
            QStringLiteral("database cannot be opened: error %1: %2").arg(number).arg(description)));
    });
}

// The sweep has no parent, and m_startup is destroyed only after this body has run, so the delete
// puts the sweep first. The log is a child of this object and goes later still.
CheckMode::~CheckMode()
{
    // The sweep refers to the echo engine, which the start-up owns.
    delete m_sweep;
}

void CheckMode::start()
{
    m_startup.start();
}

void CheckMode::load(const AgentParts &parts)
{
    m_parts = parts;
    connect(
        m_parts.loader, &inventory::DeviceLoader::errorRaised, this, [this](int number, const QString &text) {
            // The first error is kept; later ones do not overwrite it.
            if (m_problem.isEmpty())
                m_problem = QStringLiteral("devices cannot be loaded: error %1: %2").arg(number).arg(text);
        });
    // Connected before load() is called, so that no signal of the loader can be missed.
    connect(m_parts.loader, &inventory::DeviceLoader::finished, this, &CheckMode::onLoaded);
    m_parts.loader->load();
}

void CheckMode::onLoaded(bool ok)
{
    // An error raised while loading counts even when the loader ends with ok, because a count over
    // an incomplete table would mislead.
    if (!ok || !m_problem.isEmpty()) {
        finish(monitor::CheckReport::unknown(m_problem.isEmpty() ? QStringLiteral("devices cannot be loaded")
                                                                 : m_problem));
        return;
    }
    m_log = new probe::DeviceLog(this);
    m_log->setEchoStream(nullptr);
    m_sweep = new probe::DeviceSweep(*m_parts.echo, *m_parts.table, *m_log);
    // Silent means the same here as in the agent's own mails.
    m_sweep->setConfirmEchoes(m_parts.alerts.confirmEchoes);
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
    if (m_parts.alerts.outageGroupSize > 0) {
        m_outages = new monitor::OutageTrace(this);
        connect(m_outages, &monitor::OutageTrace::finished, this, &CheckMode::report);
        // When start() returns true, the report waits for the finished signal of the trace. When
        // it returns false, the report is made at once below.
        if (m_outages->start(m_sweep->outcomes(), m_parts.alerts.outageGroupSize))
            return;
    }
    report();
}

void CheckMode::report()
{
    finish(monitor::CheckReport::fromSweep(m_sweep->outcomes(), m_log->lines(), m_warning, m_critical,
                                           heldDevices(),
                                           m_outages ? m_outages->groups() : QList<monitor::OutageGroup>()));
}

int CheckMode::heldDevices() const
{
    // The agent keeps its mutes and acknowledgements in the history file; a check that cannot read
    // it (another account, no history kept) says nothing about them.
    if (config::readInteger(config::setting::HistoryDays) == 0)
        return 0;
    history::HistoryReader reader;
    if (!reader.open(AgentServices::dataFolder() + QStringLiteral("/history.sqlite")))
        return 0;
    const QList<history::DeviceHold> holds = reader.holds();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int held = 0;
    for (const probe::DeviceSweep::Outcome &outcome : m_sweep->outcomes()) {
        // A mute with an end time counts until then, even if the device answered: one that ends at
        // 12:00 still counts at 11:59. A mute without an end, or an acknowledgement, counts only
        // while the device is silent.
        for (const history::DeviceHold &hold : holds) {
            if (hold.key.address != outcome.address || hold.key.machNo != outcome.machNo)
                continue;
            // What the agent would end at its next sweep does not count.
            const bool inForce = hold.kind == history::DeviceHold::Kind::Mute && hold.until.isValid()
                                     ? hold.until > now
                                     : !outcome.answered;
            if (inForce) {
                ++held;
                // A device with both a mute and an acknowledgement counts once.
                break;
            }
        }
    }
    return held;
}

void CheckMode::finish(const monitor::CheckReport &report)
{
    // Several signals can lead here; only the first report is written, so the output and the exit
    // status belong together.
    if (m_done)
        return;
    m_done = true;
    std::fputs(report.text.toUtf8().constData(), stdout);
    // Flushed before the signal, so the text is out before a receiver can end the process.
    std::fflush(stdout);
    emit finished(int(report.status));
}

} // namespace agent
