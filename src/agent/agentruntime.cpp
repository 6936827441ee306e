/*
 * Creates and owns the device loader, the echo engine and, for a full agent, the mail sender, and
 * hands them out as raw pointers in AgentParts. The device table is the caller's and is passed
 * through.
 */
#include "agent/agentruntime.h"

#include "config/settingtable.h"
#include "inventory/mdbdeviceloader.h"
#include "notify/mailconfig.h"
#include "notify/smtpmailsender.h"
#include "probe/echotransportfactory.h"
#include "probe/threadedechotransport.h"

#include <QDir>

namespace agent {

// Constructor and destructor are defined here because the unique_ptr members need the complete
// types, which the header only declares.
AgentRuntime::AgentRuntime() = default;
AgentRuntime::~AgentRuntime() = default;

// A second call would delete the objects that the parts from the first still point to.
AgentParts AgentRuntime::build(Use use, inventory::DeviceDatabase &database, inventory::DeviceTable &table,
                               const QString &applicationFolder, const QString &dataFolder,
                               const QString &mailPassword)
{
    m_loader = std::make_unique<inventory::MdbDeviceLoader>(
        database, table, QDir(applicationFolder).filePath(QStringLiteral("telvar-device-reader")));
    auto engine = probe::makeEchoTransport(config::readInteger(config::setting::MaxEchoesInFlight));
    if (use == Use::Agent) {
        // The echoes' system calls go to a thread of their own, so that a large sweep does not keep
        // the agent's thread from its log lines.
        m_echo = std::make_unique<probe::ThreadedEchoTransport>(std::move(engine));
    } else {
        m_echo = std::move(engine);
    }

    AgentParts parts;
    parts.table = &table;
    parts.loader = m_loader.get();
    parts.echo = m_echo.get();
    parts.applicationFolder = applicationFolder;
    parts.dataFolder = dataFolder;
    // Read before the mail sender is set up, which takes its outbox hours and storm threshold from
    // here.
    parts.alerts = AlertOptions::read();
    if (use == Use::Agent) {
        notify::MailConfig mailConfig = notify::readMailConfig();
        mailConfig.password = mailPassword;
        // Stays false for Use::Check, where this branch is skipped and parts.mail remains null.
        m_mailNeedsLogin = !mailConfig.user.isEmpty();
        m_mail = std::make_unique<notify::SmtpMailSender>(mailConfig);
        m_mail->setOutbox(dataFolder + QStringLiteral("/outbox"), parts.alerts.outboxHours);
        m_mail->setStormThreshold(parts.alerts.stormThreshold);
        parts.mail = m_mail.get();
    }
    return parts;
}

} // namespace agent
