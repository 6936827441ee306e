/*
 * Replaces loading, echo requests and mail with answers kept in memory. load(), send() and
 * sendNotification() post a zero timer and return, so their signals come only once the event loop
 * runs; a test has to let it.
 */
#pragma once

#include "inventory/deviceloader.h"
#include "notify/mailsender.h"
#include "probe/echotransport.h"

#include <QHash>
#include <QTimer>

// Doubles for the window's long-lived parts. Each answers from the event loop, as the real ones do.

class FakeLoader : public inventory::DeviceLoader
{
    Q_OBJECT
public:
    // The table is held by reference and written to later, so it has to outlive the loader.
    FakeLoader(inventory::DeviceTable &table, QObject *parent = nullptr)
        : DeviceLoader(parent), m_table(table)
    {}

    QList<inventory::DeviceEntry> devices;
    int loads = 0;

    void load() override
    {
        ++loads;
        m_loading = true;
        // devices is read when the timer fires, so a change made after load() still counts. The
        // flag falls before finished() so that a slot sees isLoading() false.
        QTimer::singleShot(0, this, [this] {
            m_table.Devices = devices;
            m_loading = false;
            emit finished(true);
        });
    }
    bool isLoading() const override { return m_loading; }

private:
    inventory::DeviceTable &m_table;
    bool m_loading = false;
};

// Answers every echo at once; addresses in `silent` get the time-out status.
class FakeEcho : public probe::EchoTransport
{
    Q_OBJECT
public:
    using EchoTransport::EchoTransport;

    QSet<quint32> silent;
    int opens = 0;

    bool open() override
    {
        ++opens;
        return true;
    }
    void close() override {}
    void send(quint64 requestId, quint32 address) override
    {
        // Looked up at sending: a later change of silent does not touch a request on its way.
        const bool quiet = silent.contains(address);
        QTimer::singleShot(0, this,
                           [this, requestId, quiet] { emit completed(requestId, quiet ? 11010 : 0, 1); });
    }
};

class FakeMail : public notify::MailSender
{
    Q_OBJECT
public:
    using MailSender::MailSender;

    struct Call
    {
        QString subject, body, account;
        QStringList recipients;
    };
    QList<Call> calls;

    void sendNotification(const QString &subject, const QString &body, const QString &account,
                          const QStringList &recipients) override
    {
        calls.append({subject, body, account, recipients});
        // A count, not a flag: after two quick sends the first finished() still finds isBusy()
        // true.
        ++m_busy;
        QTimer::singleShot(0, this, [this] {
            --m_busy;
            emit finished();
        });
    }
    bool isBusy() const override { return m_busy > 0; }

private:
    int m_busy = 0;
};
