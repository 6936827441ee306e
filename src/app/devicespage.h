#pragma once

#include "monitor/devicestate.h"

#include <QDateTime>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace monitor {
class DeviceStates;
}

namespace app {

class DeviceAlertMenu;
class DeviceFilterProxy;
class DeviceTableModel;

// The Devices page: which devices answer, which are silent and since when, and which are muted or
// acknowledged. A sweep refreshes the table in place (selection, sort order and scroll position
// stay); a reloaded table keeps the selected devices that it still lists. The rows' context menu
// mutes and acknowledges the selected devices.
class DevicesPage : public QWidget
{
    Q_OBJECT
public:
    DevicesPage(monitor::DeviceStates &states, std::function<void(const monitor::DeviceKey &)> openDevice,
                QWidget *parent = nullptr);
    ~DevicesPage() override;

    // Where "now" comes from (availability, the time the export stamps, mutes).
    void setClock(std::function<QDateTime()> clock);
    // Silent cycles in a row before a device is reported, for the status column's progress.
    void setFailCycles(int cycles);

    DeviceTableModel &model() const { return *m_model; }
    DeviceFilterProxy &proxy() const { return *m_proxy; }
    QTableView *table() const { return m_table; }
    // The width the table needs to show every column whole.
    int tableWidth() const;
    QString summary() const;
    // The device of the current row, if any.
    std::optional<monitor::DeviceKey> selectedDevice() const;
    // The devices of every selected row, in the order shown.
    QList<monitor::DeviceKey> selectedDevices() const;
    DeviceAlertMenu &alertMenu() const { return *m_alertMenu; }

    // Writes the table to `path` as CSV; false (and errorRaised()) on failure.
    bool exportTo(const QString &path);
    // The file dialog the Export button opened, while it is open.
    QFileDialog *exportDialog() const { return m_exportDialog.data(); }

signals:
    void errorRaised(int number, const QString &text);
    // The line above the table changed: "3 of 40 devices silent".
    void summaryChanged(const QString &text);

private:
    void updateSummary();
    void openRow(const QModelIndex &index);
    int columnWidth(int column) const;
    void rememberSelection();
    void beforeReset();
    void afterReset();
    void startExport();
    void showAlertMenu(const QPoint &at);

    monitor::DeviceStates &m_states;
    std::function<void(const monitor::DeviceKey &)> m_openDevice;
    std::function<QDateTime()> m_clock;
    DeviceTableModel *m_model = nullptr;
    DeviceFilterProxy *m_proxy = nullptr;
    QLabel *m_summary = nullptr;
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_silentOnly = nullptr;
    QPushButton *m_export = nullptr;
    QTableView *m_table = nullptr;
    DeviceAlertMenu *m_alertMenu = nullptr;
    QPointer<QFileDialog> m_exportDialog;
    // Kept up to date as the selection moves: during a reset the rows already are the new ones.
    std::optional<monitor::DeviceKey> m_selected;
    // Every selected device, kept the same way for a reload.
    QList<monitor::DeviceKey> m_selectedKeys;
    int m_scrollBeforeReset = 0;
    bool m_restoring = false;
};

} // namespace app
