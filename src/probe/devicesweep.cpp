#include "probe/devicesweep.h"

#include "probe/devicelog.h"
#include "probe/inetaddr.h"
#include "probe/logline.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace probe {

DeviceSweep::DeviceSweep(probe::EchoTransport &transport, inventory::DeviceTable &table, DeviceLog &log,
                         QObject *parent)
    : QObject(parent), m_transport(&transport), m_table(table), m_log(log), m_clock(systemClock()),
      m_locale(QLocale::system())
{
    connect(&transport, &probe::EchoTransport::completed, this, &DeviceSweep::onCompleted);
    connect(&transport, &probe::EchoTransport::failed, this, &DeviceSweep::onFailed);
}

DeviceSweep::~DeviceSweep()
{
    if (m_running && m_opened && m_transport)
        m_transport->close();
}

void DeviceSweep::setClock(SweepClock clock)
{
    m_clock = std::move(clock);
}

void DeviceSweep::setLocale(const QLocale &locale)
{
    m_locale = locale;
}

void DeviceSweep::setConfirmEchoes(int count)
{
    m_confirmEchoes = std::clamp(count, 0, MaxConfirmEchoes);
}

bool DeviceSweep::start()
{
    if (m_running || !m_transport)
        return false;
    m_running = true;
    const quint64 generation = ++m_generation;

    m_count = m_table.Devices.size();
    m_snapshot = m_table.Devices;
    // Reserved, not filled: the memory of a large table is touched slice by slice.
    m_probes.clear();
    m_probes.reserve(size_t(m_count));
    m_nextSend = 0;
    m_finished.reset();
    m_outcomes.clear();
    m_outcomes.reserve(size_t(m_count));
    m_startedAt = m_clock();
    m_nextLine = 0;
    m_continuationPending = false;
    m_endPending = false;
    m_recordedRoundTripMs = 0;
    m_echoesPerDevice = 1 + quint64(m_confirmEchoes);

    emit progressed(0);
    emit progressEndChanged(int(m_count) + 1);
    emit progressStartChanged(0);
    emit progressShown(true);
    emit runningChanged(true);

    m_opened = m_transport->open();
    if (!m_opened) {
        emit echoServiceUnavailable(m_transport->reason());
    } else {
        m_firstRequestId = m_nextRequestId;
        m_nextRequestId += quint64(m_count) * m_echoesPerDevice;
    }

    // Lines that need no echo (and the end of an empty sweep) come from the event loop too, so
    // a caller never sees finished() before start() has returned. This turn is the
    // caller's (often the end of a load, whose other listeners have work of their own): only the
    // first MinimumSlice devices are taken here.
    continuePreparing(generation, MinimumSlice, 0);
    return true;
}

void DeviceSweep::continuePreparing(quint64 generation, qsizetype minimum, int sliceMs)
{
    if (generation != m_generation || !m_running)
        return;
    const bool prepared = prepareSlice(minimum, sliceMs);
    if (generation != m_generation || !m_running)
        return;
    if (prepared) {
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation && m_running)
                appendReadyLines();
        });
    } else {
        QTimer::singleShot(0, this, [this, generation] { continuePreparing(generation, 1, m_sliceMs); });
    }
}

bool DeviceSweep::prepareSlice(qsizetype minimum, int sliceMs)
{
    const quint64 generation = m_generation;
    QElapsedTimer slice;
    slice.start();
    qsizetype handled = 0;
    auto sliceOver = [&] { return handled >= minimum && slice.elapsed() >= sliceMs; };

    while (qsizetype(m_probes.size()) < m_count) {
        if (sliceOver())
            return false;
        const inventory::DeviceEntry &entry = m_snapshot.at(qsizetype(m_probes.size()));
        Probe &probe = m_probes.emplace_back();
        probe.address = entry.Address;
        probe.name = entry.Name;
        probe.machNo = entry.MachNo;
        if (const std::optional<quint32> address = m_opened ? probe::inetAddr(probe.address) : std::nullopt)
            probe.addressNetworkOrder = *address;
        else
            probe.done = true;
        ++handled;
    }
    // Every probe has its copy: the live table is no longer shared with the sweep.
    m_snapshot = QList<inventory::DeviceEntry>();

    handled = 0;
    while (m_nextSend < m_count) {
        if (sliceOver())
            return false;
        const qsizetype index = m_nextSend++;
        Probe &probe = m_probes[size_t(index)];
        ++handled;
        if (probe.done)
            continue;
        probe.sent = true;
        probe.echoes = 1;
        m_transport->send(echoRequestId(index, 0), probe.addressNetworkOrder);
        // A socket failure reported from inside send() has already ended this sweep.
        if (generation != m_generation || !m_running)
            return true;
    }
    return true;
}

quint64 DeviceSweep::echoRequestId(qsizetype index, int echo) const
{
    return m_firstRequestId + quint64(index) * m_echoesPerDevice + quint64(echo);
}

void DeviceSweep::onCompleted(quint64 requestId, qint32 status, quint32 roundTripMs)
{
    if (!m_running || !m_opened || requestId < m_firstRequestId)
        return;
    const quint64 offset = requestId - m_firstRequestId;
    if (offset / m_echoesPerDevice >= quint64(m_probes.size()))
        return;
    const qsizetype index = qsizetype(offset / m_echoesPerDevice);
    const int echo = int(offset % m_echoesPerDevice);
    Probe &probe = m_probes[size_t(index)];
    // Only the device's latest echo counts: an earlier one has failed already, and whatever else is
    // reported for it (a duplicate, an answer after all) comes too late.
    if (!probe.sent || probe.done || echo != probe.echoes - 1)
        return;
    if (status != 0 && quint64(probe.echoes) < m_echoesPerDevice) {
        // The next echo goes out only now, so each one gets the full time-out of its own.
        ++probe.echoes;
        m_transport->send(echoRequestId(index, probe.echoes - 1), probe.addressNetworkOrder);
        return;
    }
    probe.done = true;
    probe.answered = status == 0;
    probe.roundTripMs = roundTripMs;
    probe.stamp = m_clock();
    if (probe.answered)
        storeLastSeen(index, probe.stamp);
    appendReadyLines();
}

void DeviceSweep::onFailed(int number, const QString &description)
{
    // Once every line is out, the sweep is complete, even while its end waits for the next turn.
    if (!m_running || m_endPending)
        return;
    ++m_generation;
    m_running = false;
    m_snapshot = QList<inventory::DeviceEntry>();
    // The socket is broken; closing it drops the echoes still out, so none can reach a later sweep.
    if (m_opened && m_transport)
        m_transport->close();
    m_opened = false;
    emit runningChanged(false);
    emit errorRaised(number, description);
    emit finished(false);
}

void DeviceSweep::appendReadyLines()
{
    if (m_continuationPending)
        return;
    const quint64 generation = m_generation;
    // Replies often complete thousands of devices at once; the lines of a burst go out in slices,
    // so the event loop keeps turning between them.
    QElapsedTimer slice;
    slice.start();
    bool appended = false;
    while (m_nextLine < qsizetype(m_probes.size()) && m_probes[size_t(m_nextLine)].done) {
        if (appended && slice.elapsed() >= m_sliceMs) {
            m_continuationPending = true;
            QTimer::singleShot(0, this, [this, generation] {
                m_continuationPending = false;
                if (generation == m_generation && m_running)
                    appendReadyLines();
            });
            return;
        }
        Probe &probe = m_probes[size_t(m_nextLine)];
        if (probe.sent)
            m_recordedRoundTripMs = probe.roundTripMs;
        else
            probe.stamp = m_clock();
        const qsizetype index = m_nextLine++;
        emit progressed(int(index) + 1);
        QString line = deviceLogLine(probe.answered, probe.stamp, probe.address, probe.name, probe.machNo,
                                     qint32(m_recordedRoundTripMs), m_locale);
        m_outcomes.push_back(Outcome{probe.address, probe.name, probe.machNo, probe.answered,
                                     probe.roundTripMs, probe.stamp, line, probe.echoes});
        m_log.append(line);
        appended = true;
        // Whoever listens to the log may have ended this sweep (a socket failure, say).
        if (generation != m_generation || !m_running)
            return;
    }
    if (m_nextLine < m_count)
        return;
    // The listeners of finished() have work of their own that grows with the table: when these
    // lines took a while, they get a turn of their own.
    if (appended && slice.elapsed() >= m_sliceMs / 2) {
        m_continuationPending = true;
        m_endPending = true;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation && m_running)
                end();
        });
        return;
    }
    end();
}

void DeviceSweep::end()
{
    m_running = false;
    if (m_opened && m_transport)
        m_transport->close();
    m_opened = false;
    // Every line is out; the probes are not needed past this point, and those of a large table
    // would otherwise stay beside the outcomes while the listeners of finished() add their own.
    std::vector<Probe>().swap(m_probes);
    // Handed on to whoever keeps them, without a copy of each device's outcome.
    m_finished = std::make_shared<const std::vector<Outcome>>(std::move(m_outcomes));
    m_outcomes = {};
    emit progressShown(false);
    emit runningChanged(false);
    emit finished(true);
}

void DeviceSweep::storeLastSeen(qsizetype index, const QDateTime &when)
{
    const qsizetype live = m_table.Devices.size();
    if (index >= live)
        return;
    inventory::DeviceEntry &entry = m_table.Devices[index];
    const Probe &probe = m_probes[size_t(index)];
    if (entry.Address != probe.address || entry.MachNo != probe.machNo)
        return;
    entry.LastSeen = when;
}

} // namespace probe
