/*
 * Reads the settings and builds the device loader, the echo transport and the mail sender, then
 * hands them out as plain pointers in one bundle. The runtime keeps ownership, so the bundle is
 * good only while the runtime lives and build() is not called again, since a second call replaces
 * all three objects.
 */
#include "app/agentruntime.h"

#include "app/agentservices.h"
#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"
#include "inventory/mdbdeviceloader.h"
#include "notify/mailconfig.h"
#include "notify/smtpmailsender.h"
#include "probe/icmpechoengine.h"
#include "probe/threadedechotransport.h"

#include <QDir>
#include <cstdio>
#include <unistd.h>

namespace app {

namespace {
int maxEchoesInFlight()
{
    const config::NumericValue value = config::numericValue(
        config::settings::readSetting(config::applicationTitle(), config::optionsSection(),
                                      QStringLiteral("MaxEchoesInFlight"),
                                      probe::IcmpEchoEngine::DefaultMaxInFlight),
        config::NumericWidth::Int32);
    // A value outside 1 to 65535 is replaced, not clamped: both 0 and 70000 give the engine's
    // default.
    if (value.overflow || value.value < 1 || value.value > 65535)
        return probe::IcmpEchoEngine::DefaultMaxInFlight;
    return int(value.value);
}
} // namespace

// Defined here, where the types behind the unique_ptr members are complete; the header only
// declares them, which is not enough to destroy them.
AgentRuntime::AgentRuntime() = default;
AgentRuntime::~AgentRuntime() = default;

AgentParts AgentRuntime::build(inventory::DeviceDatabase &database, inventory::DeviceTable &table,
                               const QString &applicationFolder, const QString &mailPassword)
{
    m_loader = std::make_unique<inventory::MdbDeviceLoader>(
        database, table, QDir(applicationFolder).filePath(QStringLiteral("telvar-device-reader")));
    probe::IcmpEchoEngine::Options echoOptions;
    echoOptions.maxInFlight = maxEchoesInFlight();
    // The echoes' system calls go to a thread of their own, so that a large sweep does not keep
    // the window's thread from its log lines.
    m_echo =
        std::make_unique<probe::ThreadedEchoTransport>(std::make_unique<probe::IcmpEchoEngine>(echoOptions));
    notify::MailConfig mailConfig = notify::readMailConfig();
    // The caller's password replaces whatever the configuration holds, and must be set before the
    // sender is built from it.
    mailConfig.password = mailPassword;
    m_mailNeedsLogin = !mailConfig.user.isEmpty();
    m_mail = std::make_unique<notify::SmtpMailSender>(mailConfig);
    const AlertOptions alerts = AlertOptions::read();
    m_mail->setOutbox(AgentServices::dataFolder() + QStringLiteral("/outbox"), alerts.outboxHours);

    // remotePort is not set here and keeps its default.
    AgentParts parts;
    parts.table = &table;
    parts.loader = m_loader.get();
    parts.echo = m_echo.get();
    parts.mail = m_mail.get();
    parts.applicationFolder = applicationFolder;
    parts.alerts = alerts;
    // _exit() runs no destructors or exit handlers and does not flush stdio, so buffered log lines
    // would be lost without the two flushes.
    parts.endProgram = [] {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    };
    return parts;
}

} // namespace app
