#pragma once

#include <QString>

namespace notify {

// Everything the SMTP transport needs for one message, taken as a value so a worker thread never
// reads settings or the keychain itself.
//
// server: smtp://host[:port][/ehlo-name][?starttls=required|try]  (STARTTLS; default "try": used
//         when the server offers it, required whenever a user name is set so that credentials
//         never travel in clear), or smtps://host[:port][/ehlo-name] (implicit TLS). Default
//         smtp://localhost. User info in the URL is ignored: credentials come from user/password.
// caFile: a PEM file of trusted certificates for a private server; empty = the system's store.
//         Certificates and host names are always verified.
// Timeouts: connectMs covers TCP, TLS, greeting, EHLO, STARTTLS and AUTH; responseMs bounds the
//         wait for each reply, including the final QUIT (whole seconds on the wire, rounded up);
//         transferMs bounds each of the three transfers of one message.
struct MailConfig
{
    QString server = QStringLiteral("smtp://localhost");
    QString user;
    QString password; // from the keychain; never logged, never part of an error text
    QString caFile;
    int connectMs = 15000;
    int responseMs = 30000;
    int transferMs = 120000;
};

// Reads MailServer, MailUser and MailCaFile from the Options settings (EmailAccount, the sender,
// travels with each sendNotification call). The password
// lives in the keychain and is filled in by the caller.
MailConfig readMailConfig();

} // namespace notify
