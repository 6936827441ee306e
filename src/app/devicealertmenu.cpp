/*
 * Builds the mute, unmute and acknowledge actions and turns each choice into control requests for
 * the selected devices. The selection is asked for anew through a callback whenever an action runs
 * or the enabled states are worked out, so the menu holds no copy of it; only an open acknowledge
 * dialog keeps its own list of keys. All choices end in apply(), which sends one request per
 * device and gathers the refusals. Times come from now(), so a clock set with setClock() governs
 * mutes and acknowledgements alike.
 */
#include "app/devicealertmenu.h"

#include "agent/alertcommands.h"
#include "agent/controlrequest.h"
#include "agent/peercredentials.h"
#include "app/acknowledgedialog.h"
#include "config/errornumbers.h"
#include "monitor/devicestates.h"

#include <QAction>

namespace app {

namespace {

QString deviceName(const monitor::DeviceState &state)
{
    return QStringLiteral("%1 (%2/%3)").arg(state.name, state.key.address).arg(state.key.machNo);
}

} // namespace

// The day is counted from the local date, not from the night: 23:30 on the 17th gives 08:00 on the
// 18th, but 00:30 on the 18th gives 08:00 on the 19th.
QDateTime nextMorning(const QDateTime &now)
{
    // The local date's next day at 08:00 on the wall clock: adding 24 hours would land at 07:00 or
    // 09:00 across a clock change.
    return QDateTime(now.toLocalTime().date().addDays(1), QTime(8, 0));
}

DeviceAlertMenu::DeviceAlertMenu(monitor::DeviceStates &states, Selection selection, QWidget *parent)
    : QMenu(parent), m_states(states), m_selection(std::move(selection)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }), m_userName(agent::ownUserName())
{
    setObjectName(QStringLiteral("uxDeviceMenu"));
    const auto action = [this](const char *name, const QString &text) {
        QAction *made = addAction(text);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    m_muteOneHour = action("uxMuteOneHour", tr("Mute for &1 hour"));
    m_muteFourHours = action("uxMuteFourHours", tr("Mute for &4 hours"));
    m_muteUntilMorning = action("uxMuteUntilMorning", tr("Mute until &tomorrow 08:00"));
    m_muteUntilAnswer = action("uxMuteUntilAnswer", tr("Mute until it &answers"));
    addSeparator();
    m_unmute = action("uxUnmute", tr("&Unmute"));
    addSeparator();
    m_acknowledge = action("uxAcknowledge", tr("Ac&knowledge..."));

    connect(m_muteOneHour, &QAction::triggered, this, [this] { mute(3600, now()); });
    connect(m_muteFourHours, &QAction::triggered, this, [this] { mute(4 * 3600, now()); });
    connect(m_muteUntilMorning, &QAction::triggered, this, [this] {
        const QDateTime start = now();
        // From 23:30:00 this is 30600 seconds, or 8.5 hours; on a night with a clock change it is
        // an hour more or less, and the mute still ends at 08:00.
        mute(start.secsTo(nextMorning(start)), start);
    });
    connect(m_muteUntilAnswer, &QAction::triggered, this, [this] { mute(std::nullopt, now()); });
    connect(m_unmute, &QAction::triggered, this, &DeviceAlertMenu::clearMutes);
    connect(m_acknowledge, &QAction::triggered, this, &DeviceAlertMenu::startAcknowledge);
    // Kept current rather than set as the menu opens: the actions are for shortcuts and tool bars
    // as well, and a device may answer or leave the table while the selection stays.
    connect(&m_states, &monitor::DeviceStates::statesChanged, this, &DeviceAlertMenu::updateActions);
    connect(&m_states, &monitor::DeviceStates::tableChanged, this, &DeviceAlertMenu::updateActions);
    // Sets the first enabled states, so the selection callback must already work while the menu is
    // being constructed.
    updateActions();
}

void DeviceAlertMenu::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void DeviceAlertMenu::setUserName(const QString &name)
{
    m_userName = name;
}

QDateTime DeviceAlertMenu::now() const
{
    const QDateTime at = m_clock();
    // Without this, secsTo() would drop the fraction: from 23:30:00.750 it counts 30599 whole
    // seconds to 08:00, and the mute would end at 07:59:59.750.
    return at.addMSecs(-at.time().msec());
}

// One fitting device is enough to enable an action: any known one for the mutes, a muted one for
// Unmute, a silent one for Acknowledge. Keys no longer in the table are passed over, so a
// selection of only such keys disables everything.
void DeviceAlertMenu::updateActions()
{
    bool any = false;
    bool muted = false;
    bool silent = false;
    for (const monitor::DeviceKey &key : m_selection()) {
        if (const monitor::DeviceState *state = m_states.find(key)) {
            any = true;
            muted = muted || state->mute.has_value();
            silent = silent || state->status == monitor::DeviceStatus::Silent;
        }
    }
    for (QAction *action : {m_muteOneHour, m_muteFourHours, m_muteUntilMorning, m_muteUntilAnswer})
        action->setEnabled(any);
    m_unmute->setEnabled(muted);
    m_acknowledge->setEnabled(silent);
}

// An empty `seconds` is passed on as it is and means a mute with no set end.
void DeviceAlertMenu::mute(std::optional<qint64> seconds, const QDateTime &start)
{
    agent::ControlRequest request;
    request.verb = agent::ControlRequest::Verb::Mute;
    request.seconds = seconds;
    apply(m_selection(), request, start);
}

void DeviceAlertMenu::clearMutes()
{
    agent::ControlRequest request;
    request.verb = agent::ControlRequest::Verb::Unmute;
    apply(m_selection(), request, now());
}

void DeviceAlertMenu::startAcknowledge()
{
    // One dialog at a time: a second call brings the open one to the front, with the devices it
    // was opened for. The pointer clears itself when the closed dialog is deleted, and the next
    // call opens a new one.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    // Only the silent ones, as a request for every device at an address takes them.
    QList<monitor::DeviceKey> keys;
    // Used only for the question's text below, before control returns to the event loop; the
    // dialog's handler keeps keys instead, because the states may change while it waits.
    const monitor::DeviceState *first = nullptr;
    for (const monitor::DeviceKey &key : m_selection()) {
        const monitor::DeviceState *state = m_states.find(key);
        if (state && state->status == monitor::DeviceStatus::Silent) {
            keys.append(key);
            first = first ? first : state;
        }
    }
    // Past this point there is at least one key, so `first` is not null where the question names a
    // single device.
    if (keys.isEmpty())
        return;
    const QString question =
        keys.size() == 1 ? tr("Acknowledge the outage of %1? No further failure mail names it until it "
                              "answers again.")
                               .arg(deviceName(*first))
                         : tr("Acknowledge the outages of %1 silent devices? No further failure mail "
                              "names them until each answers again.")
                               .arg(keys.size());
    // open(), not exec(): the sweeps go on while the dialog waits, and what it acknowledges is
    // what was selected when it opened.
    auto *dialog = new AcknowledgeDialog(question, parentWidget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The keys are copied into the handler, so a later change of selection does not alter what is
    // acknowledged. The time is taken when the user confirms, not when the dialog opens.
    connect(dialog, &AcknowledgeDialog::acknowledged, this,
            [this, keys](const QString &comment) { acknowledgeDevices(keys, comment); });
    m_dialog = dialog;
    dialog->open();
}

void DeviceAlertMenu::acknowledgeDevices(const QList<monitor::DeviceKey> &keys, const QString &comment)
{
    agent::ControlRequest request;
    request.verb = agent::ControlRequest::Verb::Acknowledge;
    request.comment = comment;
    apply(keys, request, now());
}

// Each device gets its own copy of the request, narrowed to its address and machine number. A
// refusal does not stop the loop or undo what was done before it: with three devices and the
// second refused, the first and third are still carried out.
void DeviceAlertMenu::apply(const QList<monitor::DeviceKey> &keys, const agent::ControlRequest &request,
                            const QDateTime &now)
{
    QStringList refused;
    for (const monitor::DeviceKey &key : keys) {
        agent::ControlRequest one = request;
        one.address = key.address;
        one.machNo = key.machNo;
        const agent::AlertCommandResult result = agent::applyAlertCommand(m_states, one, m_userName, now);
        if (!result.ok) {
            const monitor::DeviceState *state = m_states.find(key);
            refused << (state ? deviceName(*state) : key.address + u'/' + QString::number(key.machNo)) +
                           QStringLiteral(": ") + result.error;
        }
    }
    // Raised once after the loop, with one line per refused device, so a large selection does not
    // bring up a row of errors.
    if (!refused.isEmpty())
        emit errorRaised(config::errors::AlertRequestRefused,
                         tr("The agent did not carry this out for every device:\n") + refused.join(u'\n'));
}

} // namespace app
