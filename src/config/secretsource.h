#pragma once

#include "config/credentialfiles.h"
#include "config/secretstore.h"

#include <QObject>

namespace config {

// Where the agent's secrets come from: the service manager's credential files first (see
// CredentialFiles), the keychain otherwise. Same interface as SecretStore's read side, so the
// start-up code does not care which one answered. A refused credential file is reported on
// standard error (never its content) and counts as no password; the keychain is not asked then,
// because a service that was handed a file meant that file.
class SecretSource : public QObject
{
    Q_OBJECT
public:
    explicit SecretSource(QObject *parent = nullptr);
    SecretSource(const CredentialFiles &files, const QString &keychainService, QObject *parent = nullptr);

    // done() follows once per call, from the event loop.
    void read(const QString &key);

Q_SIGNALS:
    // As SecretStore::done.
    void done(const QString &key, const QString &value, bool found, const QString &errorText);

private:
    CredentialFiles m_files;
    SecretStore m_keychain;
};

} // namespace config
