#include "notify/mailconfig.h"

#include "config/apptitle.h"
#include "config/reg.h"

namespace notify {

MailConfig readMailConfig()
{
    MailConfig c;
    const QString title = config::applicationTitle();
    const QString section = config::optionsSection();
    c.server = Reg::ReadSetting(title, section, QStringLiteral("MailServer"), c.server);
    if (c.server.isEmpty())
        c.server = MailConfig().server;
    c.user = Reg::ReadSetting(title, section, QStringLiteral("MailUser"), QString());
    c.caFile = Reg::ReadSetting(title, section, QStringLiteral("MailCaFile"), QString());
    return c;
}

} // namespace notify
