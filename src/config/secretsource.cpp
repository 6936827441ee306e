/*
 * Answers a request for a secret from a credential file or, if none is configured, from the
 * keychain. Either way the answer arrives through done(): the keychain's signal is forwarded, and
 * file results are emitted here.
 */
#include "config/secretsource.h"

#include <QTimer>
#include <cstdio>

namespace config {

SecretSource::SecretSource(QObject *parent)
    : SecretSource(CredentialFiles(), SecretStore::serviceName(), parent)
{}

SecretSource::SecretSource(const CredentialFiles &files, const QString &keychainService, QObject *parent)
    : QObject(parent), m_files(files), m_keychain(keychainService, this)
{
    connect(&m_keychain, &SecretStore::done, this, &SecretSource::done);
}

void SecretSource::read(const QString &key)
{
    const CredentialFiles::Result file = m_files.read(key);
    switch (file.kind) {
    case CredentialFiles::Result::Kind::NotConfigured:
        m_keychain.read(key);
        return;
    case CredentialFiles::Result::Kind::Found:
        // Deferred to the event loop, so done() does not fire inside read(). With this object as
        // context, the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this,
                           [this, key, value = file.value] { Q_EMIT done(key, value, true, QString()); });
        return;
    case CredentialFiles::Result::Kind::Refused:
        std::fputs((file.problem + QLatin1Char('\n')).toUtf8().constData(), stderr);
        std::fflush(stderr);
        // The empty error text makes this look like a secret that does not exist.
        QTimer::singleShot(0, this, [this, key] { Q_EMIT done(key, QString(), false, QString()); });
        return;
    }
}

} // namespace config
