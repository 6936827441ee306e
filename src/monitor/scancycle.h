#pragma once

#include "monitor/cycleinputs.h"
#include "monitor/outagegroup.h"
#include "probe/sweepclock.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace inventory {
class DeviceLoader;
struct DeviceTable;
} // namespace inventory

namespace notify {
class MailSender;
}

namespace probe {
class DeviceLog;
class DeviceSweep;
} // namespace probe

namespace monitor {

class AlertGate;
class OutageTrace;

// The countdown and the scan cycle.
//
// The cycle's tick() comes once a second. It counts secondsRemaining down, reports it through
// statusText(), and once it is no longer above 0 runs one cycle: clear the log, reload the device
// table, sweep, with the outage summary on trace the paths to subnets with many silent devices,
// collect the failure lines (after the summary lines), in notification mode 1 keep only the
// devices due for a resend, mail the rest when anything is left, and restart the countdown from the
// interval's text.
//
// The steps are asynchronous; the cycle waits for each step's finished signal. Ticks go on
// meanwhile: the countdown keeps counting and showing, but a cycle that falls due while one runs
// is not started and not queued (the countdown restarts when the running cycle ends).
// A step that another caller is using at that moment (a Ping Device sweep, a Send Email mail)
// is waited for first; when the cycle had to wait for someone else's sweep it clears the log
// again, so its report only holds its own sweep's lines.
//
// Errors: the loader, the sweep and the mail sender report their own failures through their
// errorRaised() signals, which the front end shows as it sees fit; the cycle goes on with its
// next step. The cycle itself raises only the failure of the resend filter (an interval that does
// not fit 16 bits): that cycle then mails nothing and ends normally.
//
// Failure reports and all-clears go out as alerts (MailSender::sendAlert); a report counts as
// mailed when it reached a recipient or waits in the sender's outbox. At the end of every cycle
// the sender is asked to try its waiting messages again.
class ScanCycle : public QObject
{
    Q_OBJECT
public:
    ScanCycle(probe::DeviceLog &log, inventory::DeviceTable &table, inventory::DeviceLoader &loader,
              probe::DeviceSweep &sweep, notify::MailSender &mail, CycleInputs inputs,
              QObject *parent = nullptr);
    ~ScanCycle() override;

    void setClock(probe::SweepClock clock);
    // Switches the all-clear on: after the failure report, every cycle asks `body` for the
    // all-clear text (empty when no device came back) and mails it to the recipients. Asked from
    // the event loop, once everyone who listens to the sweep has seen its end.
    void setAllClear(std::function<QString()> body);

    // Lets `gate` take out the failure lines it holds back (and, in quiet hours, the all-clear).
    // Asked from the event loop, once the device states have seen the sweep. Held-back devices
    // keep their LastSeen in notification mode 1, so they are due as soon as they are let through.
    void setAlertGate(AlertGate *gate);

    // Switches the outage summary on (groupSize from 2) or off (0, the default): after every
    // complete sweep, the subnets (/24) with at least groupSize silent devices have the path to one
    // of their devices traced, and the failure report begins with one line per subnet (see
    // outageLines()). The groups are told through outagesTraced() before the report is built.
    void setOutageSummary(int groupSize);

    qint32 secondsRemaining() const { return m_secondsRemaining; }
    bool isCycleRunning() const { return m_step != Step::Idle; }

    static QString notificationSubject();
    static QString statusTextFor(qint32 secondsRemaining);

public slots:
    void tick();
    // secondsRemaining becomes the 32-bit numeric value of the interval's text. A value outside
    // 32 bits leaves secondsRemaining as it is, silently.
    void setScanIntervalText(const QString &text);

signals:
    void statusText(const QString &text);
    void cycleStarted();
    void cycleFinished();
    // The cycle's failure report reached at least one recipient; `report` is its text, a line per
    // device separated by CR LF.
    void reportMailed(const QString &report);
    // The outage summary's subnets of this cycle's sweep, traced (only while the summary is on).
    void outagesTraced(const QList<monitor::OutageGroup> &groups);
    void errorRaised(int number, const QString &description);

private:
    enum class Step {
        Idle,
        WaitLoaderIdle,
        Loading,
        WaitSweepIdle,
        Sweeping,
        Tracing,
        ReportDue,
        WaitMailIdle,
        Mailing,
        AllClearDue,
        WaitAllClearIdle,
        MailingAllClear
    };

    void runCycle();
    void startLoad();
    void onLoaderFinished();
    void startSweep();
    void onSweepFinished();
    void startTrace();
    void onTraceFinished();
    void reportAndMail();
    void buildReport();
    void startMail();
    void onMailFinished();
    void startAllClear();
    void mailAllClear();
    void finishCycle();

    probe::DeviceLog &m_log;
    inventory::DeviceTable &m_table;
    inventory::DeviceLoader &m_loader;
    probe::DeviceSweep &m_sweep;
    notify::MailSender &m_mail;
    CycleInputs m_inputs;
    probe::SweepClock m_clock;

    qint32 m_secondsRemaining = 0;
    Step m_step = Step::Idle;
    QString m_report;
    // The outage summary's lines of this cycle, which the failure report begins with. A storm mail
    // keeps them in its body whatever it leaves out (notify::stormMail).
    QStringList m_outageLines;
    int m_outageGroupSize = 0;
    std::unique_ptr<OutageTrace> m_outageTrace;
    bool m_reportDelivered = false;
    std::function<QString()> m_allClearBody;
    AlertGate *m_gate = nullptr;
    bool m_quiet = false;
    QString m_allClear;
};

} // namespace monitor
