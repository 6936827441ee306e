/*
 * Gathers the mail settings stored for the current application title into one value, leaving the
 * password and the three time-outs at their defaults.
 */
#include "notify/mailconfig.h"

#include "config/apptitle.h"
#include "config/settingsstore.h"

namespace notify {

MailConfig readMailConfig()
{
    MailConfig c;
    const QString title = config::applicationTitle();
    const QString section = config::optionsSection();
    c.server = config::settings::readSetting(title, section, QStringLiteral("MailServer"), c.server);
    // A setting stored as an empty string counts as not set.
    if (c.server.isEmpty())
        c.server = MailConfig().server;
    c.user = config::settings::readSetting(title, section, QStringLiteral("MailUser"), QString());
    c.caFile = config::settings::readSetting(title, section, QStringLiteral("MailCaFile"), QString());
    return c;
}

} // namespace notify
