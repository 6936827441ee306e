#pragma once

// Test doubles for the sweep and the scan cycle: an echo transport driven by the test, a device
// loader, a mail sender and a settable clock. They stand in for the ICMP socket, the reader
// process and the SMTP worker, whose own tests use the real things.

#include "inventory/deviceloader.h"
#include "notify/mailsender.h"
#include "probe/echotransport.h"
#include "probe/inetaddr.h"
#include "probe/sweepclock.h"

#include <QHash>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace sweeptest {

struct SettableClock
{
    QDateTime now;
    probe::SweepClock function()
    {
        return [this] { return now; };
    }
};

struct EchoOutcome
{
    qint32 status = 0;
    quint32 roundTripMs = 0;
};

// Records every request. Completions are either emitted by the test (complete*) or, with a
// script set, posted to the event loop after the sweep's last send, in reverse order of sending so
// that the sweep always has to put lines back into table order.
class FakeEchoTransport : public probe::EchoTransport
{
    Q_OBJECT
public:
    struct Request
    {
        quint64 id;
        quint32 address;
    };

    bool openResult = true;
    QString reasonText;
    int openCount = 0;
    int closeCount = 0;
    bool isOpen = false;
    QList<Request> requests;
    // Outcome per address text; unlisted addresses time out.
    std::optional<QHash<QString, EchoOutcome>> script;
    // Called after each request is recorded (a test may fail the transport from inside send()).
    std::function<void(const Request &)> onSend;

    bool open() override
    {
        ++openCount;
        isOpen = openResult;
        return openResult;
    }
    void close() override
    {
        ++closeCount;
        isOpen = false;
        m_pending.clear();
    }
    void send(quint64 requestId, quint32 addressNetworkOrder) override
    {
        requests.append({requestId, addressNetworkOrder});
        if (onSend)
            onSend(requests.back());
        if (!script)
            return;
        m_pending.prepend(requests.back());
        if (m_pending.size() == 1)
            QTimer::singleShot(0, this, &FakeEchoTransport::completeScripted);
    }
    QString reason() const override { return reasonText; }

    // Completes the i-th request sent.
    void complete(qsizetype i, qint32 status, quint32 roundTripMs)
    {
        emit completed(requests.at(i).id, status, roundTripMs);
    }
    // Completes the request sent to an address text.
    void completeAddress(const QString &address, qint32 status, quint32 roundTripMs)
    {
        const quint32 wanted = *probe::inetAddr(address);
        for (const Request &r : std::as_const(requests)) {
            if (r.address == wanted) {
                emit completed(r.id, status, roundTripMs);
                return;
            }
        }
        qFatal("no request was sent to %s", qPrintable(address));
    }
    void fail(int number, const QString &description) { emit failed(number, description); }

private:
    void completeScripted()
    {
        const QList<Request> pending = std::exchange(m_pending, {});
        for (const Request &r : pending) {
            EchoOutcome outcome{11010, 1000};
            for (auto it = script->cbegin(); it != script->cend(); ++it) {
                if (probe::inetAddr(it.key()) == r.address)
                    outcome = it.value();
            }
            emit completed(r.id, outcome.status, outcome.roundTripMs);
        }
    }

    QList<Request> m_pending;
};

// Replaces the table with `rows` from the event loop. LastSeen of a device the old table held
// (same Address and MachNo) is carried over; new devices start at the load time.
class FakeDeviceLoader : public inventory::DeviceLoader
{
    Q_OBJECT
public:
    FakeDeviceLoader(inventory::DeviceTable &table, probe::SweepClock clock)
        : m_table(table), m_clock(std::move(clock))
    {}

    QList<inventory::DeviceEntry> rows;
    bool result = true;
    bool hold = false; // when set, the load only ends on release()
    int loadCount = 0;

    void load() override
    {
        ++loadCount;
        m_loading = true;
        if (!hold)
            QTimer::singleShot(0, this, &FakeDeviceLoader::release);
    }
    bool isLoading() const override { return m_loading; }

    void release()
    {
        inventory::DeviceTable fresh;
        const QDateTime now = m_clock();
        for (inventory::DeviceEntry entry : std::as_const(rows)) {
            entry.LastSeen = now;
            for (const inventory::DeviceEntry &old : std::as_const(m_table.Devices)) {
                if (old.Address == entry.Address && old.MachNo == entry.MachNo)
                    entry.LastSeen = old.LastSeen;
            }
            fresh.Devices.append(entry);
        }
        m_table = fresh;
        m_loading = false;
        if (!result)
            emit errorRaised(3001, QStringLiteral("load failed"));
        emit finished(result);
    }

private:
    inventory::DeviceTable &m_table;
    probe::SweepClock m_clock;
    bool m_loading = false;
};

class FakeMailSender : public notify::MailSender
{
    Q_OBJECT
public:
    struct Mail
    {
        QString subject;
        QString body;
        QString account;
        QStringList recipients;
    };

    // What every recipient's message comes to; None reports nothing per recipient.
    enum class Fate { None, Delivered, Queued, Failed };

    QList<Mail> mails;
    // The kind of each mail: -1 for a plain notification, else the alert's MessageKind.
    QList<int> kinds;
    Fate fate = Fate::None;
    int retries = 0;
    bool busy = false;

    void sendNotification(const QString &subject, const QString &body, const QString &account,
                          const QStringList &recipients) override
    {
        mails.append({subject, body, account, recipients});
        kinds.append(std::exchange(m_alertKind, -1));
        busy = true;
        QTimer::singleShot(0, this, [this, recipients] {
            for (const QString &recipient : recipients) {
                if (fate == Fate::None)
                    break;
                emit recipientHandled(recipient, fate == Fate::Delivered);
                if (fate == Fate::Queued)
                    emit recipientQueued(recipient);
            }
            busy = false;
            emit finished();
        });
    }
    void sendAlert(notify::MessageKind kind, const QString &subject, const QString &body,
                   const QString &account, const QStringList &recipients) override
    {
        m_alertKind = int(kind);
        sendNotification(subject, body, account, recipients);
    }
    void retryWaiting() override { ++retries; }
    bool isBusy() const override { return busy; }
    void finishForeign()
    {
        busy = false;
        emit finished();
    }

private:
    int m_alertKind = -1;
};

} // namespace sweeptest
