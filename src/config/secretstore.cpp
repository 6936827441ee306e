#include "config/secretstore.h"

#include <qt6keychain/keychain.h>

namespace config {

QString SecretStore::serviceName()
{
    return QStringLiteral("TelvarDeviceMonitoring");
}

QString SecretStore::databasePasswordKey()
{
    return QStringLiteral("DatabasePassword");
}

QString SecretStore::mailPasswordKey()
{
    return QStringLiteral("MailPassword");
}

SecretStore::SecretStore(QObject *parent) : SecretStore(serviceName(), parent) {}

SecretStore::SecretStore(const QString &service, QObject *parent) : QObject(parent), m_service(service) {}

void SecretStore::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key] {
        job->deleteLater();
        switch (job->error()) {
        case QKeychain::NoError:
            Q_EMIT done(key, job->textData(), true, QString());
            break;
        case QKeychain::EntryNotFound:
            Q_EMIT done(key, QString(), false, QString());
            break;
        default: {
            // Some backends give no text; the caller must still be able to tell it failed.
            QString text = job->errorString();
            if (text.isEmpty())
                text = QStringLiteral("The keychain could not be used (error %1).").arg(int(job->error()));
            Q_EMIT done(key, QString(), false, text);
            break;
        }
        }
    });
    job->start();
}

void SecretStore::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [this, job, key] {
        job->deleteLater();
        if (job->error() == QKeychain::NoError) {
            Q_EMIT written(key, true, QString());
            return;
        }
        QString text = job->errorString();
        if (text.isEmpty())
            text = QStringLiteral("The keychain could not be used (error %1).").arg(int(job->error()));
        Q_EMIT written(key, false, text);
    });
    job->start();
}

} // namespace config
