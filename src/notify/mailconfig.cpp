#include "notify/mailconfig.h"

#include "config/settingtable.h"

namespace notify {

MailConfig readMailConfig()
{
    MailConfig c;
    c.server = config::readText(config::setting::MailServer);
    // An emptied value means the default server, not none.
    if (c.server.isEmpty())
        c.server = QString::fromLatin1(config::setting::MailServer.defaultText);
    c.user = config::readText(config::setting::MailUser);
    c.caFile = config::readText(config::setting::MailCaFile);
    return c;
}

} // namespace notify
