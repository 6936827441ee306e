/*
 * Runs the scan cycle as a state machine driven by the finished signals of the loader, the sweep,
 * the tracer and the mail sender. m_step says which signal is awaited: one that arrives in an
 * unrelated step is ignored, and in a Wait step it is the cue to try again. The path leads from
 * load and sweep through an optional trace to the report mail and the all-clear, and ends in
 * finishCycle(). The report and the outage lines are members because they must survive between
 * these steps.
 */
#include "monitor/scancycle.h"

#include "config/numericvalue.h"
#include "inventory/deviceloader.h"
#include "inventory/devicetable.h"
#include "monitor/alertgate.h"
#include "monitor/allclear.h"
#include "monitor/outagetrace.h"
#include "notify/mailsender.h"
#include "notify/reportassembly.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"

#include <QSet>
#include <QTimer>

#include <limits>

namespace monitor {

ScanCycle::ScanCycle(probe::DeviceLog &log, inventory::DeviceTable &table, inventory::DeviceLoader &loader,
                     probe::DeviceSweep &sweep, notify::MailSender &mail, CycleInputs inputs, QObject *parent)
    : QObject(parent), m_log(log), m_table(table), m_loader(loader), m_sweep(sweep), m_mail(mail),
      m_inputs(std::move(inputs)), m_clock(probe::systemClock())
{
    connect(&m_loader, &inventory::DeviceLoader::finished, this, &ScanCycle::onLoaderFinished);
    connect(&m_sweep, &probe::DeviceSweep::finished, this, &ScanCycle::onSweepFinished);
    connect(&m_mail, &notify::MailSender::finished, this, &ScanCycle::onMailFinished);
    // The sender is shared, so a delivery outside the Mailing step says nothing about the failure
    // report. Within it, one delivered recipient is enough.
    connect(&m_mail, &notify::MailSender::recipientHandled, this, [this](const QString &, bool delivered) {
        if (m_step == Step::Mailing && delivered)
            m_reportDelivered = true;
    });
    // A report waiting in the outbox will still reach its reader.
    connect(&m_mail, &notify::MailSender::recipientQueued, this, [this](const QString &) {
        if (m_step == Step::Mailing)
            m_reportDelivered = true;
    });
}

ScanCycle::~ScanCycle() = default;

void ScanCycle::setAllClear(std::function<QString()> body)
{
    m_allClearBody = std::move(body);
}

void ScanCycle::setAlertGate(AlertGate *gate)
{
    m_gate = gate;
}

void ScanCycle::setOutageSummary(int groupSize)
{
    // Sizes below 2 switch the summary off, but a tracer once made is kept. A size other than 0
    // thus implies that m_outageTrace exists, which startTrace() relies on when it tests the size
    // before using the pointer.
    m_outageGroupSize = groupSize >= 2 ? groupSize : 0;
    if (m_outageGroupSize == 0 || m_outageTrace)
        return;
    m_outageTrace = std::make_unique<OutageTrace>();
    connect(m_outageTrace.get(), &OutageTrace::finished, this, &ScanCycle::onTraceFinished);
}

void ScanCycle::setClock(probe::SweepClock clock)
{
    m_clock = std::move(clock);
}

QString ScanCycle::notificationSubject()
{
    return QStringLiteral("Telvar - Email Notification (Disconnected Devices)");
}

QString ScanCycle::statusTextFor(qint32 secondsRemaining)
{
    return QStringLiteral("Time remains: ") + QString::number(secondsRemaining) + QStringLiteral(" seconds");
}

void ScanCycle::tick()
{
    // Saturating: an interval of -2147483648 would otherwise wrap to a huge countdown.
    if (m_secondsRemaining > std::numeric_limits<qint32>::min())
        --m_secondsRemaining;
    emit statusText(statusTextFor(m_secondsRemaining));
    // An interval of 5 starts the next cycle on the fifth tick, when the countdown reaches 0.
    // While a cycle runs the countdown may go below 0, and the step test keeps a second one from
    // starting.
    if (m_secondsRemaining > 0 || m_step != Step::Idle)
        return;
    runCycle();
}

void ScanCycle::setScanIntervalText(const QString &text)
{
    const config::NumericValue interval = config::numericValue(text, config::NumericWidth::Int32);
    if (!interval.overflow)
        m_secondsRemaining = qint32(interval.value);
}

void ScanCycle::runCycle()
{
    m_report.clear();
    m_outageLines.clear();
    m_step = Step::WaitLoaderIdle;
    emit cycleStarted();
    m_log.clear();
    startLoad();
}

void ScanCycle::startLoad()
{
    // A load that someone else began is waited out, and then the cycle still does a load of its
    // own.
    if (m_loader.isLoading()) {
        m_step = Step::WaitLoaderIdle;
        return;
    }
    // Set before the call: a loader may report finished() from inside load().
    m_step = Step::Loading;
    m_loader.load();
}

void ScanCycle::onLoaderFinished()
{
    if (m_step == Step::WaitLoaderIdle)
        startLoad();
    else if (m_step == Step::Loading)
        startSweep();
}

void ScanCycle::startSweep()
{
    if (m_sweep.isRunning()) {
        m_step = Step::WaitSweepIdle;
        return;
    }
    // This test has to come before m_step changes below, as the step is the only record that the
    // cycle had to wait.
    if (m_step == Step::WaitSweepIdle)
        m_log.clear();
    m_step = Step::Sweeping;
    // If the start is refused and no sweep is running, no finished() would follow, so the cycle
    // goes straight on to the report.
    if (!m_sweep.start()) {
        // Someone started a sweep from a finished() handler before us: wait for that one too.
        if (m_sweep.isRunning())
            m_step = Step::WaitSweepIdle;
        else
            reportAndMail();
    }
}

void ScanCycle::onSweepFinished()
{
    if (m_step == Step::WaitSweepIdle)
        startSweep();
    else if (m_step == Step::Sweeping)
        startTrace();
}

void ScanCycle::startTrace()
{
    // Only a complete sweep says which devices are silent.
    if (m_outageGroupSize == 0 || !m_sweep.finishedOutcomes() || m_outageTrace->isRunning()) {
        reportAndMail();
        return;
    }
    // Setting the step after the call is enough here, because a successful start() reports
    // finished() from the event loop and not from inside the call.
    if (m_outageTrace->start(*m_sweep.finishedOutcomes(), m_outageGroupSize)) {
        m_step = Step::Tracing;
        return;
    }
    // Nothing to trace, or no socket for it: the groups (if any) stand untraced.
    onTraceFinished();
}

void ScanCycle::onTraceFinished()
{
    // Sweeping is let through for the direct call from startTrace(), which leaves the step alone
    // when no trace was started.
    if (m_step != Step::Tracing && m_step != Step::Sweeping)
        return;
    m_outageLines = m_outageTrace->lines();
    if (!m_outageTrace->groups().isEmpty())
        emit outagesTraced(m_outageTrace->groups());
    reportAndMail();
}

void ScanCycle::reportAndMail()
{
    // Cleared first, since without a gate nothing else resets it and an old value would hold back
    // this cycle's all-clear.
    m_quiet = false;
    if (!m_gate) {
        buildReport();
        return;
    }
    // The device states learn of the sweep from the same finished() signal as this cycle.
    m_step = Step::ReportDue;
    QTimer::singleShot(0, this, [this] {
        if (m_step == Step::ReportDue)
            buildReport();
    });
}

// The lines pass the gate first and the resend filter second, so the filter only sees lines the
// gate let through.
void ScanCycle::buildReport()
{
    m_report = notify::collectLog(m_log.lines(), QStringLiteral("ER"));
    QList<std::pair<qsizetype, QDateTime>> keptLastSeen;
    if (m_gate) {
        AlertGate::Result gated = m_gate->apply(m_report, m_clock());
        m_report = std::move(gated.report);
        m_quiet = gated.quiet;
        if (m_inputs.notificationMode() == 1 && !gated.heldBack.isEmpty()) {
            const QSet<DeviceKey> held(gated.heldBack.cbegin(), gated.heldBack.cend());
            // Held-back devices are remembered by row index together with their LastSeen. The
            // values are written back after the filter, so the table's rows must stay in place
            // until then.
            for (qsizetype i = 0; i < m_table.Devices.size(); ++i) {
                const inventory::DeviceEntry &entry = m_table.Devices.at(i);
                if (held.contains(DeviceKey{entry.Address, entry.MachNo}))
                    keptLastSeen.append({i, entry.LastSeen});
            }
        }
    }
    if (m_inputs.notificationMode() == 1) {
        const notify::FilterResult filtered =
            notify::FilterByResendInterval(m_report, m_inputs.resendIntervalText(), m_table, m_clock());
        // A failed filter empties the report, but the cycle still restores the kept LastSeen
        // values and goes on to the all-clear.
        if (!filtered.ok) {
            m_report.clear();
            emit errorRaised(filtered.errorNumber, filtered.description);
        }
        for (const auto &[index, lastSeen] : std::as_const(keptLastSeen))
            m_table.Devices[index].LastSeen = lastSeen;
    }
    // Tested before the outage lines are added: when no device line is left, the summary is not
    // mailed on its own.
    if (m_report.isEmpty()) {
        startAllClear();
        return;
    }
    // Where the network broke comes first; the device lines follow as they are.
    if (!m_outageLines.isEmpty())
        m_report.prepend(m_outageLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    m_step = Step::WaitMailIdle;
    startMail();
}

void ScanCycle::startMail()
{
    if (m_mail.isBusy()) {
        m_step = Step::WaitMailIdle;
        return;
    }
    // Step and flag are set before the call, so that a signal sent from inside it would already be
    // counted for this report.
    m_step = Step::Mailing;
    m_reportDelivered = false;
    m_mail.sendAlert(notify::MessageKind::FailureReport, notificationSubject(), m_report,
                     m_inputs.emailAccount(), m_inputs.recipients());
}

void ScanCycle::onMailFinished()
{
    switch (m_step) {
    case Step::WaitMailIdle:
        startMail();
        break;
    case Step::Mailing:
        // reportMailed() has to go out before startAllClear(), which may end the cycle at once and
        // clear m_report.
        if (m_reportDelivered)
            emit reportMailed(m_report);
        startAllClear();
        break;
    case Step::WaitAllClearIdle:
        mailAllClear();
        break;
    case Step::MailingAllClear:
        finishCycle();
        break;
    default:
        break;
    }
}

void ScanCycle::startAllClear()
{
    // In quiet hours the recoveries wait in the device states for the first cycle after them.
    if (!m_allClearBody || m_quiet) {
        finishCycle();
        return;
    }
    // The device states learn of the sweep from the same finished() signal as this cycle; the
    // all-clear is asked for once every listener has run.
    m_step = Step::AllClearDue;
    QTimer::singleShot(0, this, [this] {
        if (m_step != Step::AllClearDue)
            return;
        // The text is kept in a member because a busy sender delays the mail, and mailAllClear()
        // then runs again from onMailFinished() without asking for it anew.
        m_allClear = m_allClearBody();
        if (m_allClear.isEmpty())
            finishCycle();
        else
            mailAllClear();
    });
}

void ScanCycle::mailAllClear()
{
    if (m_mail.isBusy()) {
        m_step = Step::WaitAllClearIdle;
        return;
    }
    m_step = Step::MailingAllClear;
    m_mail.sendAlert(notify::MessageKind::AllClear, allClearSubject(), m_allClear, m_inputs.emailAccount(),
                     m_inputs.recipients());
}

void ScanCycle::finishCycle()
{
    m_report.clear();
    m_outageLines.clear();
    m_allClear.clear();
    // The step and the countdown are set before cycleFinished(), so its listeners find the cycle
    // idle. If the interval's text overflows, the countdown keeps its value, and at 0 or below the
    // next tick starts another cycle.
    m_step = Step::Idle;
    setScanIntervalText(m_inputs.scanIntervalText());
    m_mail.retryWaiting();
    emit cycleFinished();
}

} // namespace monitor
