#include "rendermetrics.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace metrics {

namespace {

using State = DeviceMetrics::State;

// Appends to one growing buffer; every number goes through std::to_chars, which knows no locale.
class Writer
{
public:
    explicit Writer(QByteArray &out) : m_out(out) {}

    Writer &operator<<(const char *text)
    {
        m_out.append(text, qsizetype(std::strlen(text)));
        return *this;
    }
    Writer &operator<<(const QByteArray &bytes)
    {
        m_out.append(bytes);
        return *this;
    }
    Writer &operator<<(char c)
    {
        m_out.append(c);
        return *this;
    }

    void number(double value)
    {
        // The format spells the special values its own way.
        if (std::isnan(value)) {
            m_out.append("NaN");
            return;
        }
        if (std::isinf(value)) {
            m_out.append(value > 0 ? "+Inf" : "-Inf");
            return;
        }
        std::array<char, 32> buffer;
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        m_out.append(buffer.data(), qsizetype(result.ptr - buffer.data()));
    }

    void number(quint64 value)
    {
        std::array<char, 24> buffer;
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        m_out.append(buffer.data(), qsizetype(result.ptr - buffer.data()));
    }

    void number(qint64 value)
    {
        std::array<char, 24> buffer;
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        m_out.append(buffer.data(), qsizetype(result.ptr - buffer.data()));
    }

    // Label values escape backslash, double quote and line feed; HELP text only backslash and
    // line feed (an escaped quote there is a parse error). Everything else goes as it is.
    void labelValue(const QString &value) { escaped(value.toUtf8(), true); }
    void helpText(const char *text)
    {
        escaped(QByteArray::fromRawData(text, qsizetype(std::strlen(text))), false);
    }

    void header(const char *name, const char *help, const char *type)
    {
        *this << "# HELP " << name << ' ';
        helpText(help);
        *this << "\n# TYPE " << name << ' ' << type << '\n';
    }

    qsizetype size() const { return m_out.size(); }
    void truncate(qsizetype size) { m_out.truncate(size); }

private:
    void escaped(const QByteArray &text, bool quotes)
    {
        const char *p = text.constData();
        const char *end = p + text.size();
        const char *run = p;
        for (; p != end; ++p) {
            const char c = *p;
            const char *replacement = nullptr;
            if (c == '\\')
                replacement = "\\\\";
            else if (c == '\n')
                replacement = "\\n";
            else if (c == '"' && quotes)
                replacement = "\\\"";
            else
                continue;
            m_out.append(run, qsizetype(p - run));
            m_out.append(replacement, 2);
            run = p + 1;
        }
        m_out.append(run, qsizetype(end - run));
    }

    QByteArray &m_out;
};

std::optional<double> unixSeconds(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return double(time->toMSecsSinceEpoch()) / 1000.0;
}

// A family of per-device series: the header is taken back when no device has a sample, so that
// an absent family is absent altogether.
template <typename ValueOf>
void deviceFamily(Writer &w, const MetricsSnapshot &snapshot, const QByteArray &labels,
                  const std::vector<qsizetype> &labelEnds, const char *name, const char *help,
                  ValueOf valueOf)
{
    const qsizetype start = w.size();
    w.header(name, help, "gauge");
    bool any = false;
    qsizetype labelStart = 0;
    for (size_t i = 0; i < snapshot.devices.size(); ++i) {
        const qsizetype labelEnd = labelEnds[i];
        const std::optional<double> value = valueOf(snapshot.devices[i]);
        if (value) {
            w << name << QByteArray::fromRawData(labels.constData() + labelStart, labelEnd - labelStart)
              << ' ';
            w.number(*value);
            w << '\n';
            any = true;
        }
        labelStart = labelEnd;
    }
    if (!any)
        w.truncate(start);
}

template <typename T> void scalar(Writer &w, const char *name, const char *help, const char *type, T value)
{
    w.header(name, help, type);
    w << name << ' ';
    w.number(value);
    w << '\n';
}

} // namespace

QByteArray renderMetrics(const MetricsSnapshot &snapshot)
{
    const auto &devices = snapshot.devices;

    // The label set of each device, rendered once and shared by the four per-device families.
    QByteArray labels;
    labels.reserve(qsizetype(devices.size()) * 64);
    std::vector<qsizetype> labelEnds;
    labelEnds.reserve(devices.size());
    qsizetype answering = 0;
    qsizetype silent = 0;
    {
        Writer l(labels);
        for (const DeviceMetrics &device : devices) {
            if (device.state != State::Unknown) {
                l << "{address=\"";
                l.labelValue(device.address);
                l << "\",name=\"";
                l.labelValue(device.name);
                l << "\",machno=\"";
                l.number(qint64(device.machNo));
                l << "\"}";
            }
            labelEnds.push_back(labels.size());
            answering += device.state == State::Answering;
            silent += device.state == State::Silent;
        }
    }

    QByteArray out;
    out.reserve(labels.size() * 4 + qsizetype(devices.size()) * 200 + 4096);
    Writer w(out);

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
                     return d.state == State::Silent ? unixSeconds(d.silentSince) : std::nullopt;
                 });

    w.header("telvar_devices", "Devices of the loaded device table by state.", "gauge");
    w << "telvar_devices{state=\"answering\"} ";
    w.number(qint64(answering));
    w << "\ntelvar_devices{state=\"silent\"} ";
    w.number(qint64(silent));
    w << "\ntelvar_devices{state=\"unknown\"} ";
    w.number(qint64(devices.size()) - answering - silent);
    w << '\n';

    if (snapshot.sweepDurationSeconds)
        scalar(w, "telvar_sweep_duration_seconds", "Duration of the last completed sweep over all devices.",
               "gauge", *snapshot.sweepDurationSeconds);
    if (const std::optional<double> end = unixSeconds(snapshot.sweepEnd))
        scalar(w, "telvar_sweep_end_timestamp_seconds", "Unix time at which the last sweep ended.", "gauge",
               *end);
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
    w << "telvar_build_info{version=\"";
    w.labelValue(snapshot.version);
    w << "\"} 1\n";
    return out;
}

} // namespace metrics
