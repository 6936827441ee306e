/*
 * Renders a snapshot in the Prometheus text format. A first pass builds the label sets in one
 * buffer and counts the states; deviceFamily() then walks the devices once per metric and copies
 * each label set from that buffer. Single values go through scalar(). All output passes through
 * Writer, whose callers must ask for enough room() before they write and call finish() at the end.
 */
#include "rendermetrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace metrics {

namespace {

using State = DeviceMetrics::State;

// Appends to one growing buffer. Room is made once per line, then bytes are copied without further
// checks: a large table makes hundreds of thousands of small appends, and QByteArray::append()
// checks capacity and sharing on each of them. Every number goes through std::to_chars, which
// knows no locale.
class Writer
{
public:
    static constexpr qsizetype NumberRoom = 32; // the longest number to_chars writes, with margin

    // Output goes after what the buffer already holds. m_data stays null until the first room(),
    // so nothing may be written before it.
    explicit Writer(QByteArray &out) : m_out(out), m_size(out.size()) {}
    // A copy would keep its own m_size for the same buffer and overwrite the other's bytes.
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Room for at least n more bytes; what the following calls write must fit in it.
    void room(qsizetype n)
    {
        // Growth at least doubles the buffer, so long output is copied only a few times: with 100
        // of 120 bytes used, room(50) makes it 240. The size of m_out is thus the room there is,
        // and m_size the end of the text.
        if (m_size + n > m_out.size())
            m_out.resize(std::max(m_out.size() * 2, m_size + n));
        m_data = m_out.data();
    }
    // Cuts the buffer to what was written.
    void finish() { m_out.resize(m_size); }

    void raw(const char *text, qsizetype n)
    {
        std::memcpy(m_data + m_size, text, size_t(n));
        m_size += n;
    }
    void raw(char c) { m_data[m_size++] = c; }
    void text(const char *text) { raw(text, qsizetype(std::strlen(text))); }

    void number(double value)
    {
        // The format spells the special values its own way.
        if (std::isnan(value))
            return text("NaN");
        if (std::isinf(value))
            return text(value > 0 ? "+Inf" : "-Inf");
        // to_chars writes the shortest digits that read back as the same double, so 1.0 becomes
        // "1" and 0.1 stays "0.1". No terminator is written; ptr marks the end.
        m_size = std::to_chars(m_data + m_size, m_data + m_size + NumberRoom, value).ptr - m_data;
    }
    void number(quint64 value)
    {
        // Integers have their own overloads because a double holds every integer exactly only up
        // to 2^53.
        m_size = std::to_chars(m_data + m_size, m_data + m_size + NumberRoom, value).ptr - m_data;
    }
    void number(qint64 value)
    {
        m_size = std::to_chars(m_data + m_size, m_data + m_size + NumberRoom, value).ptr - m_data;
    }

    // Label values escape backslash, double quote and line feed; HELP text only backslash and line
    // feed (an escaped quote there is a parse error). Everything else goes as it is. A byte
    // becomes at most two, so room for twice the size is enough.
    void escaped(const QByteArray &utf8, bool quotes)
    {
        for (const char c : utf8) {
            if (c == '\\' || c == '\n' || (c == '"' && quotes)) {
                // In a label value, a"b becomes a\"b, and a line feed becomes a backslash and the
                // letter n.
                m_data[m_size++] = '\\';
                m_data[m_size++] = c == '\n' ? 'n' : c;
            } else {
                m_data[m_size++] = c;
            }
        }
    }

    void header(const char *name, const char *help, const char *type)
    {
        const QByteArray helpText = QByteArray::fromRawData(help, qsizetype(std::strlen(help)));
        // The name appears twice, the help text may double through escaping, and the fixed parts
        // take 18 bytes of the 32.
        room(qsizetype(2 * std::strlen(name) + std::strlen(type)) + 2 * helpText.size() + 32);
        text("# HELP ");
        text(name);
        raw(' ');
        escaped(helpText, false);
        text("\n# TYPE ");
        text(name);
        raw(' ');
        text(type);
        raw('\n');
    }

    qsizetype size() const { return m_size; }
    // Only moves the end back; the bytes behind it are overwritten by later output or cut off by
    // finish().
    void truncate(qsizetype size) { m_size = size; }

private:
    QByteArray &m_out;
    qsizetype m_size;
    char *m_data = nullptr;
};

// Seconds with the milliseconds as fraction: 1500 ms gives 1.5. An absent or invalid time gives no
// value, hence no sample.
std::optional<double> unixSeconds(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return double(time->toMSecsSinceEpoch()) / 1000.0;
}

// A family of per-device series: the header is taken back when no device has a sample, so that an
// absent family is absent altogether.
template <typename ValueOf>
void deviceFamily(Writer &w, const MetricsSnapshot &snapshot, const QByteArray &labels,
                  const std::vector<qsizetype> &labelEnds, const char *name, const char *help,
                  ValueOf valueOf)
{
    const qsizetype start = w.size();
    w.header(name, help, "gauge");
    const qsizetype nameLength = qsizetype(std::strlen(name));
    bool any = false;
    qsizetype labelStart = 0;
    for (size_t i = 0; i < snapshot.devices.size(); ++i) {
        // Device i owns the label bytes from the previous end to labelEnds[i]. Ends of 40, 40 and
        // 90 mean that the second device has no labels and the third has bytes 40 to 89. labelEnds
        // needs one entry per device, in the same order.
        const qsizetype labelEnd = labelEnds[i];
        if (const std::optional<double> value = valueOf(snapshot.devices[i])) {
            w.room(nameLength + (labelEnd - labelStart) + Writer::NumberRoom + 2);
            w.raw(name, nameLength);
            w.raw(labels.constData() + labelStart, labelEnd - labelStart);
            w.raw(' ');
            w.number(*value);
            w.raw('\n');
            any = true;
        }
        // Must move on for devices without a sample too, or the next one would also get their
        // labels.
        labelStart = labelEnd;
    }
    if (!any)
        w.truncate(start);
}

// T selects the number() overload, so counters passed as quint64 are written as integers.
template <typename T> void scalar(Writer &w, const char *name, const char *help, const char *type, T value)
{
    w.header(name, help, type);
    w.room(qsizetype(std::strlen(name)) + Writer::NumberRoom + 2);
    w.text(name);
    w.raw(' ');
    w.number(value);
    w.raw('\n');
}

} // namespace

QByteArray renderMetrics(const MetricsSnapshot &snapshot)
{
    const auto &devices = snapshot.devices;

    // The label set of each device, rendered once and shared by the four per-device families.
    QByteArray labels;
    std::vector<qsizetype> labelEnds;
    labelEnds.reserve(devices.size());
    qsizetype answering = 0;
    qsizetype silent = 0;
    {
        Writer l(labels);
        l.room(qsizetype(devices.size()) * 64);
        for (const DeviceMetrics &device : devices) {
            // Unknown devices get an empty label range. valueOf must therefore return nullopt for
            // them, or a sample without labels would appear.
            if (device.state != State::Unknown) {
                const QByteArray address = device.address.toUtf8();
                const QByteArray name = device.name.toUtf8();
                // Escaping may double address and name; the fixed pieces take 30 of the 32 bytes,
                // and NumberRoom covers machNo.
                l.room(2 * (address.size() + name.size()) + Writer::NumberRoom + 32);
                l.text("{address=\"");
                l.escaped(address, true);
                l.text("\",name=\"");
                l.escaped(name, true);
                l.text("\",machno=\"");
                // The cast picks the qint64 overload; a qint16 would be ambiguous between the
                // three.
                l.number(qint64(device.machNo));
                l.text("\"}");
            }
            labelEnds.push_back(l.size());
            answering += device.state == State::Answering;
            silent += device.state == State::Silent;
        }
        l.finish();
    }

    QByteArray out;
    Writer w(out);
    // Only an estimate that saves regrowth; each part still asks for its own room before writing.
    w.room(labels.size() * 4 + qsizetype(devices.size()) * 200 + 4096);

    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_up",
                 "Whether the device answered the last echo request (1) or is silent (0). Devices not "
                 "probed since the device table was loaded are left out.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     if (d.state == State::Unknown)
                         return std::nullopt;
                     return d.state == State::Answering ? 1.0 : 0.0;
                 });
    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_rtt_seconds",
                 "Round trip time of the device's last answer.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     return d.state == State::Unknown ? std::nullopt : d.rttSeconds;
                 });
    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_last_answer_timestamp_seconds",
                 "Unix time of the device's last answer.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     return d.state == State::Unknown ? std::nullopt : unixSeconds(d.lastAnswer);
                 });
    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_silent_since_timestamp_seconds",
                 "Unix time since which the device has been silent.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     // silentSince is used only in the Silent state, so a value left over after an
                     // answer is not shown.
                     return d.state == State::Silent ? unixSeconds(d.silentSince) : std::nullopt;
                 });

    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_muted",
                 "Whether the device is muted (1): left out of failure reports for a while.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     if (d.state == State::Unknown)
                         return std::nullopt;
                     // A known device that is not muted gets 0 rather than no sample, so the
                     // series goes on when muting ends.
                     return d.muted ? 1.0 : 0.0;
                 });
    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_acknowledged",
                 "Whether the device's outage is acknowledged (1): no further failure mail until it answers.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     if (d.state == State::Unknown)
                         return std::nullopt;
                     return d.acknowledged ? 1.0 : 0.0;
                 });
    deviceFamily(w, snapshot, labels, labelEnds, "telvar_device_unreachable",
                 "Whether the silent device is unreachable (1): behind a break in its path that the outage "
                 "summary's trace found, rather than silent itself.",
                 [](const DeviceMetrics &d) -> std::optional<double> {
                     if (d.state == State::Unknown)
                         return std::nullopt;
                     return d.unreachable ? 1.0 : 0.0;
                 });

    w.header("telvar_devices", "Devices of the loaded device table by state.", "gauge");
    // Each of the three lines has at most 35 bytes of fixed text, so 40 is enough. They are
    // written even for an empty table, with zeros.
    w.room(3 * (40 + Writer::NumberRoom));
    w.text("telvar_devices{state=\"answering\"} ");
    w.number(qint64(answering));
    w.text("\ntelvar_devices{state=\"silent\"} ");
    w.number(qint64(silent));
    w.text("\ntelvar_devices{state=\"unknown\"} ");
    // Unknown is the remainder, so the three add up to the table: 10 devices with 7 answering and
    // 1 silent leave 2.
    w.number(qint64(devices.size()) - answering - silent);
    w.raw('\n');

    if (snapshot.sweepDurationSeconds)
        scalar(w, "telvar_sweep_duration_seconds", "Duration of the last completed sweep over all devices.",
               "gauge", *snapshot.sweepDurationSeconds);
    if (const std::optional<double> end = unixSeconds(snapshot.sweepEnd))
        scalar(w, "telvar_sweep_end_timestamp_seconds", "Unix time at which the last sweep ended.", "gauge",
               *end);
    // Counters are written even at 0, while the optional values around them are dropped when
    // absent.
    scalar(w, "telvar_cycles_total", "Scan cycles run since the agent started.", "counter",
           snapshot.cyclesTotal);
    scalar(w, "telvar_device_load_failures_total", "Device table loads that failed since the agent started.",
           "counter", snapshot.deviceLoadFailuresTotal);
    scalar(w, "telvar_mails_sent_total", "Notification mails accepted by the mail server.", "counter",
           snapshot.mailsSentTotal);
    scalar(w, "telvar_mail_failures_total", "Notification mails that could not be sent.", "counter",
           snapshot.mailFailuresTotal);
    if (snapshot.outboxMessages)
        scalar(w, "telvar_outbox_messages", "Notification mails waiting in the outbox.", "gauge",
               *snapshot.outboxMessages);

    w.header("telvar_build_info", "Version of the running agent; the value is always 1.", "gauge");
    const QByteArray version = snapshot.version.toUtf8();
    // Escaping may double the version; the fixed text takes 32 of the 64 bytes.
    w.room(2 * version.size() + 64);
    w.text("telvar_build_info{version=\"");
    w.escaped(version, true);
    w.text("\"} 1\n");
    // Without this the reserved bytes behind the text would be returned as well.
    w.finish();
    return out;
}

} // namespace metrics
