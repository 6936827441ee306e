/*
 * Reads and writes secrets through QtKeychain jobs and reports each result by signal. Every call
 * starts a job and a timer that share one flag; whichever finishes first sets it and emits the
 * signal, and the other stays silent. A call therefore gets a single answer even if the keychain
 * hangs or replies late.
 */
#include "config/secretstore.h"

#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>
#include <utility>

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

namespace {
// A session bus that accepts the connection and never answers would otherwise hold the start-up
// for good: the keychain's own calls carry no time limit of their own during the handshake.
constexpr int AnswerTimeoutMs = 10000;

QString noAnswerText()
{
    return QStringLiteral("The keychain did not answer within %1 s.").arg(AnswerTimeoutMs / 1000);
}
} // namespace

void SecretStore::read(const QString &key)
{
    // Shared by both lambdas, because either may run last and this function has returned by then.
    auto answered = std::make_shared<bool>(false);
    QTimer::singleShot(AnswerTimeoutMs, this, [this, key, answered] {
        // exchange() sets the flag and returns its old value, so true means the job has already
        // answered. The timer is not stopped in that case; it just finds the flag set.
        if (std::exchange(*answered, true))
            return;
        Q_EMIT done(key, QString(), false, noAnswerText());
    });
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    // The job is deleted by hand in the handler below, which still reads its error and text.
    job->setAutoDelete(false);
    // Makes the job fail when no keychain is available, instead of using plain-text storage.
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key, answered] {
        // Comes before the flag check, so a job that finishes after the time limit is freed as
        // well.
        job->deleteLater();
        if (std::exchange(*answered, true))
            return;
        switch (job->error()) {
        case QKeychain::NoError:
            Q_EMIT done(key, job->textData(), true, QString());
            break;
        case QKeychain::EntryNotFound:
            // The empty error text sets a missing entry apart from a keychain failure, which
            // carries a text.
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
    // Started last, once the key is set and the handler is connected.
    job->start();
}

// Follows the same pattern as read(), with written() as the signal. The time limit does not cancel
// the job, so a value reported as not stored may still reach the keychain later.
void SecretStore::write(const QString &key, const QString &value)
{
    auto answered = std::make_shared<bool>(false);
    QTimer::singleShot(AnswerTimeoutMs, this, [this, key, answered] {
        if (std::exchange(*answered, true))
            return;
        Q_EMIT written(key, false, noAnswerText());
    });
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [this, job, key, answered] {
        job->deleteLater();
        if (std::exchange(*answered, true))
            return;
        if (job->error() == QKeychain::NoError) {
            Q_EMIT written(key, true, QString());
            return;
        }
        // As in read(), an empty backend text is replaced, so a failed write always carries an
        // explanation.
        QString text = job->errorString();
        if (text.isEmpty())
            text = QStringLiteral("The keychain could not be used (error %1).").arg(int(job->error()));
        Q_EMIT written(key, false, text);
    });
    job->start();
}

} // namespace config
