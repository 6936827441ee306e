#pragma once

#include "inventory/devicetable.h"
#include "probe/echotransport.h"
#include "probe/sweepclock.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace probe {

class DeviceLog;

// A sweep: one echo to every device of the table (more for a failed one when confirmation
// echoes are set, see below), one log line per device.
//
// The sweep is asynchronous: all echoes are in flight at once and the event loop keeps running.
// Still, lines are appended in table order: an echo that completes early waits until every
// device before it has its line. What a line says is fixed when the device's last echo completes
// (its time stamp; LastSeen of an answering device is set to that same time).
//
// A device whose address is unusable is not sent to. It gets an "ER- " line as soon as the
// devices before it have theirs, stamped at that moment, with the round-trip time the sweep
// last recorded: the time of the nearest device before it in table order that was sent an
// echo, or 0 when there is none. This is the value a single reply record, shared by the
// devices of one sweep and written by every echo, holds when the devices are probed one after
// the other.
//
// The sweep works on a copy of the table taken when it starts; LastSeen goes back into the live
// table by index, and only while that entry exists and still names the same device (a reload
// may have replaced the table meanwhile).
//
// Confirmation echoes (off by default): a device whose echo fails (times out or draws an ICMP
// error) is sent up to confirmEchoes() more, each once the one before it has failed, and is logged
// as failed only when every one of them failed. A network that drops the odd packet then does not
// report a device as silent. An answer to any of them makes the device's line "OK- ", with that
// echo's round-trip time and the time of its answer; a failed device's line carries its last echo's
// outcome, as does the round trip the sweep records from it. The devices still are probed all at
// once: only the echoes of one device follow each other, so a silent device costs
// (1 + confirmEchoes()) time-outs, however many of them there are (as long as they fit into the
// transport's bound of echoes in flight).
//
// Only one sweep runs at a time: start() while one runs is dropped.
//
// A large table is not taken in one turn of the event loop: start() itself takes at most
// MinimumSlice devices of its copy of the table (a table that small is taken, and sent to, at
// once), the rest follows from the event loop in slices of about sliceMs() each; the echoes go
// out in table order once the whole copy is taken, again in slices. Lines are appended in slices
// too, and when the last of them took a while, finished() follows from the next turn. None of this
// shows outside: the sweep runs, and drops a second start(), from its start until
// finished().
class DeviceSweep : public QObject
{
    Q_OBJECT
public:
    DeviceSweep(probe::EchoTransport &transport, inventory::DeviceTable &table, DeviceLog &log,
                QObject *parent = nullptr);
    ~DeviceSweep() override;

    void setClock(SweepClock clock);
    void setLocale(const QLocale &locale);
    // How many more echoes a device whose first echo failed is sent at most: 0 (the default: one
    // echo per device) to MaxConfirmEchoes, clamped. A sweep uses the value it started with.
    void setConfirmEchoes(int count);
    int confirmEchoes() const { return m_confirmEchoes; }
    static constexpr int MaxConfirmEchoes = 5;
    // Longest stretch of work in one turn of the event loop.
    static constexpr int DefaultSliceMs = 4;
    // Devices start() takes, and sends to, itself.
    static constexpr int MinimumSlice = 256;
    void setSliceMs(int milliseconds) { m_sliceMs = std::max(0, milliseconds); }
    int sliceMs() const { return m_sliceMs; }

    bool isRunning() const { return m_running; }

    // What one device's probe came to, in table order; `line` is the line it was logged with.
    struct Outcome
    {
        QString address;
        QString name;
        qint16 machNo = 0;
        bool answered = false;
        quint32 roundTripMs = 0;
        QDateTime stamp;
        QString line;
        int echoes = 0; // echoes sent to the device: 0 for an unusable address
    };
    // The outcomes of the last sweep that ended complete (valid from its finished(true) on, until
    // the next sweep starts).
    const std::vector<Outcome> &outcomes() const { return m_finished ? *m_finished : m_outcomes; }
    // The same outcomes of a complete sweep, to be kept without a copy (null before finished(true)
    // and once the next sweep starts). They never change.
    std::shared_ptr<const std::vector<Outcome>> finishedOutcomes() const { return m_finished; }
    // When the last sweep started.
    QDateTime startedAt() const { return m_startedAt; }

    // Starts a sweep over the table as it stands. False, with nothing done, while a sweep runs.
    // Every started sweep ends with finished(), emitted from the event loop.
    bool start();

signals:
    // The sweep's progress, in the order emitted: it lies between the last progressStartChanged()
    // and progressEndChanged() values, and `done` counts the devices whose line is out. It means
    // something from progressShown(true) to progressShown(false); after an early end it stays as
    // it stood.
    void progressed(int done);
    void progressEndChanged(int end);
    void progressStartChanged(int start);
    void progressShown(bool shown);
    // True from the sweep's start until it ends, either way.
    void runningChanged(bool running);
    // No echo could be sent at all (the echo socket did not open): every device is logged as
    // failed and the sweep goes on; `reason` says why, for the user.
    void echoServiceUnavailable(const QString &reason);
    // The echo socket failed during the sweep: the sweep ended early. Lines already appended
    // stay and the progress is left as it stood.
    void errorRaised(int number, const QString &description);
    // completed is false when the sweep ended early on errorRaised().
    void finished(bool completed);

private:
    struct Probe
    {
        QString address;
        QString name;
        qint16 machNo = 0;
        quint32 addressNetworkOrder = 0;
        bool sent = false;
        int echoes = 0;
        bool done = false;
        bool answered = false;
        quint32 roundTripMs = 0;
        QDateTime stamp;
    };

    quint64 echoRequestId(qsizetype index, int echo) const;
    // Takes the next devices of the copy of the table, then sends their echoes; true once every
    // echo is out. Each of the two stops once it has handled `minimum` devices and `sliceMs` have
    // passed.
    bool prepareSlice(qsizetype minimum, int sliceMs);
    void continuePreparing(quint64 generation, qsizetype minimum, int sliceMs);
    void onCompleted(quint64 requestId, qint32 status, quint32 roundTripMs);
    void onFailed(int number, const QString &description);
    void appendReadyLines();
    void end();
    void storeLastSeen(qsizetype index, const QDateTime &when);

    QPointer<probe::EchoTransport> m_transport;
    inventory::DeviceTable &m_table;
    DeviceLog &m_log;
    SweepClock m_clock;
    QLocale m_locale;

    bool m_running = false;
    bool m_opened = false;
    quint64 m_generation = 0;
    int m_confirmEchoes = 0;
    // Every device of a sweep owns a run of request ids, one per echo it may be sent: echo k of
    // device i is m_firstRequestId + i * m_echoesPerDevice + k. Ids are never reused, so an echo of
    // an earlier sweep, or an earlier echo of the same device, is told from the one awaited.
    quint64 m_firstRequestId = 1;
    quint64 m_nextRequestId = 1;
    quint64 m_echoesPerDevice = 1;
    int m_sliceMs = DefaultSliceMs;
    // The table as the sweep started, shared with the live one until every probe has its copy of
    // the entry: nothing is sent before, so no LastSeen is written into the live table meanwhile,
    // which would have to copy the whole list.
    QList<inventory::DeviceEntry> m_snapshot;
    // Devices of the sweep; m_probes grows to it while the copy is taken.
    qsizetype m_count = 0;
    // Next device whose echo is to be sent.
    qsizetype m_nextSend = 0;
    std::vector<Probe> m_probes;
    std::vector<Outcome> m_outcomes;
    std::shared_ptr<const std::vector<Outcome>> m_finished;
    QDateTime m_startedAt;
    qsizetype m_nextLine = 0;
    // Lines wait for the next turn of the event loop; more replies meanwhile add none of their own.
    bool m_continuationPending = false;
    // Every line is out and finished() follows from the next turn.
    bool m_endPending = false;
    quint32 m_recordedRoundTripMs = 0;
};

} // namespace probe
