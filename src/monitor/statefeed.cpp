/*
 * Connects the loader, the sweep, the cycle and the mail sender to the device states and to the
 * running counters. The work is done in lambdas set up by the constructor. They hold references to
 * the states, the table and the sweep, which must therefore stay alive as long as the connections.
 * A change to a counter is followed by countersChanged().
 */
#include "monitor/statefeed.h"

#include "inventory/deviceloader.h"
#include "inventory/devicetable.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "notify/mailsender.h"
#include "probe/devicesweep.h"

namespace monitor {

StateFeed::StateFeed(DeviceStates &states, const inventory::DeviceTable &table,
                     inventory::DeviceLoader &loader, probe::DeviceSweep &sweep, notify::MailSender &mail,
                     ScanCycle &cycle, QObject *parent)
    : QObject(parent)
{
    connect(&loader, &inventory::DeviceLoader::finished, this, [this, &states, &table](bool ok) {
        // A failed load leaves a partial table; the states keep the devices they knew.
        if (ok) {
            states.setTable(table);
            return;
        }
        ++m_counters.loadFailures;
        emit countersChanged();
    });
    connect(&sweep, &probe::DeviceSweep::finished, this, [&states, &sweep](bool completed) {
        // A sweep that did not complete changes no state, so a device it may not have reached is
        // not judged by it.
        if (completed)
            states.applySweep(sweep.finishedOutcomes(), sweep.startedAt(), QDateTime::currentDateTime());
    });
    connect(&cycle, &ScanCycle::outagesTraced, this,
            [&states](const QList<OutageGroup> &groups) { states.applyOutageGroups(groups); });
    connect(&cycle, &ScanCycle::reportMailed, this,
            [&states](const QString &report) { states.markReported(report, QDateTime::currentDateTime()); });
    connect(&cycle, &ScanCycle::cycleFinished, this, [this] {
        ++m_counters.cycles;
        emit countersChanged();
    });
    // Counts signals, not messages: a failure signalled first and a delivery signalled on a later
    // retry add one to each total.
    auto countMail = [this](const QString &, bool delivered) {
        ++(delivered ? m_counters.mailsSent : m_counters.mailFailures);
        emit countersChanged();
    };
    connect(&mail, &notify::MailSender::recipientHandled, this, countMail);
    connect(&mail, &notify::MailSender::retryHandled, this, countMail);
    connect(&mail, &notify::MailSender::waitingChanged, this, [this](int messages) {
        // The sender gives the whole number waiting, so it replaces the old one; from then on 0
        // means an empty outbox.
        m_counters.outboxMessages = messages;
        emit countersChanged();
    });
}

} // namespace monitor
