#pragma once

#include "app/acknowledgedialog.h"
#include "monitor/devicestate.h"

#include <QDateTime>
#include <QList>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;

namespace agent {
struct ControlRequest;
}
namespace monitor {
class DeviceStates;
}

namespace app {

// The Devices view's context menu: mute the selected devices for a while, end their mutes, or
// acknowledge the outages of the silent ones. Every choice is carried out as the alert control
// socket carries out the same request from the command line, so the history, the metrics and the
// mails follow it alike; "who" is the account the agent runs under.
class DeviceAlertMenu : public QMenu
{
    Q_OBJECT
public:
    using Selection = std::function<QList<monitor::DeviceKey>()>;

    DeviceAlertMenu(monitor::DeviceStates &states, Selection selection, QWidget *parent = nullptr);

    // Where "now" comes from: mutes start at it and run from it.
    void setClock(std::function<QDateTime()> clock);
    // Who a mute or acknowledgement is recorded as; the agent's own account by default.
    void setUserName(const QString &name);

    // Enables what the selection allows; called whenever the selection or the states change.
    void updateActions();

    QAction *muteOneHour() const { return m_muteOneHour; }
    QAction *muteFourHours() const { return m_muteFourHours; }
    QAction *muteUntilMorning() const { return m_muteUntilMorning; }
    QAction *muteUntilAnswer() const { return m_muteUntilAnswer; }
    QAction *unmute() const { return m_unmute; }
    QAction *acknowledge() const { return m_acknowledge; }
    // The dialog Acknowledge... opened, while it is open.
    AcknowledgeDialog *acknowledgeDialog() const { return m_dialog.data(); }

signals:
    void errorRaised(int number, const QString &text);

private:
    // A mute of the selected devices from `start` on, for `seconds` (none: until each answers).
    // The end is counted from the same instant the mute is stamped with.
    void mute(std::optional<qint64> seconds, const QDateTime &start);
    void clearMutes();
    void startAcknowledge();
    void acknowledgeDevices(const QList<monitor::DeviceKey> &keys, const QString &comment);
    // Carries out one request per device; the devices it refused are told as one error.
    void apply(const QList<monitor::DeviceKey> &keys, const agent::ControlRequest &request,
               const QDateTime &now);
    // The clock's time in whole seconds: a request's end is counted in seconds from it.
    QDateTime now() const;

    monitor::DeviceStates &m_states;
    Selection m_selection;
    std::function<QDateTime()> m_clock;
    QString m_userName;
    QAction *m_muteOneHour = nullptr;
    QAction *m_muteFourHours = nullptr;
    QAction *m_muteUntilMorning = nullptr;
    QAction *m_muteUntilAnswer = nullptr;
    QAction *m_unmute = nullptr;
    QAction *m_acknowledge = nullptr;
    QPointer<AcknowledgeDialog> m_dialog;
};

// 08:00 local time on the calendar day after `now`'s local date, whatever the clocks do in between.
QDateTime nextMorning(const QDateTime &now);

} // namespace app
