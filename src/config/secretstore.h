#pragma once

#include <QObject>
#include <QString>

namespace config {

// The agent's secrets in the platform keychain (Secret Service on Linux, Credential Manager on
// Windows). There is no fallback: when no keychain can be reached, a read ends with an error
// and the secret is simply not available.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    static QString serviceName();         // "TelvarDeviceMonitoring"
    static QString databasePasswordKey(); // "DatabasePassword"
    static QString mailPasswordKey();     // "MailPassword"

    explicit SecretStore(QObject *parent = nullptr);
    SecretStore(const QString &service, QObject *parent);

    QString service() const { return m_service; }

    // Starts reading; done() follows once per call, also on failure.
    void read(const QString &key);
    // Starts storing; written() follows once per call.
    void write(const QString &key, const QString &value);

Q_SIGNALS:
    // found=false with an empty errorText: no such secret (a locked keyring looks the same).
    // found=false with errorText set: the keychain could not be used.
    void done(const QString &key, const QString &value, bool found, const QString &errorText);
    void written(const QString &key, bool ok, const QString &errorText);

private:
    QString m_service;
};

} // namespace config
