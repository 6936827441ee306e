#include "notify/smtpmailsender.h"

#include "notify/smtpworker.h"

namespace notify {

SmtpMailSender::SmtpMailSender(const MailConfig &config, QObject *parent)
    : MailSender(parent), m_config(config), m_abort(std::make_shared<std::atomic<bool>>(false))
{
    m_thread.setObjectName(QStringLiteral("smtp"));
    m_worker = new SmtpWorker(m_abort);
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &SmtpWorker::errorRaised, this, &MailSender::errorRaised, Qt::QueuedConnection);
    connect(m_worker, &SmtpWorker::recipientHandled, this, &MailSender::recipientHandled,
            Qt::QueuedConnection);
    connect(m_worker, &SmtpWorker::runFinished, this, &SmtpMailSender::onRunFinished, Qt::QueuedConnection);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SmtpMailSender::~SmtpMailSender()
{
    m_abort->store(true);
    m_thread.quit();
    m_thread.wait();
}

void SmtpMailSender::setConfig(const MailConfig &config)
{
    m_config = config;
}

void SmtpMailSender::SendNotification(const QString &subject, const QString &body, const QString &account,
                                      const QStringList &recipients)
{
    ++m_pending;
    SmtpWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, config = m_config, subject, body, account, recipients] {
            worker->run(config, subject, body, account, recipients);
        },
        Qt::QueuedConnection);
}

void SmtpMailSender::onRunFinished()
{
    if (m_pending > 0)
        --m_pending;
    emit finished();
}

} // namespace notify
