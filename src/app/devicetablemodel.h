#pragma once

#include "monitor/devicestates.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QIcon>
#include <QLocale>

#include <functional>
#include <vector>

namespace app {

// The device states as a table for the Devices page. It reads the one DeviceStates object and
// keeps no copy of the rows: a sweep becomes one dataChanged() over the whole table, so the work
// after a sweep does not grow with what the view shows.
class DeviceTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        StatusColumn,
        NameColumn,
        AddressColumn,
        MachNoColumn,
        SinceColumn,
        RttColumn,
        AvailabilityColumn,
        ColumnCount
    };
    // Raw values for sorting: status rank, name, address, machine number, since (ms since the
    // epoch), round trip (-1 for none), availability (-1 for none).
    static constexpr int SortRole = Qt::UserRole;

    explicit DeviceTableModel(const monitor::DeviceStates &states, QObject *parent = nullptr);

    // Where "now" comes from for the 24-hour availability and for showing today's times short.
    void setClock(std::function<QDateTime()> clock);
    void setLocale(const QLocale &locale);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const monitor::DeviceStates &states() const { return m_states; }
    // The row's state; valid for 0 <= row < rowCount().
    const monitor::DeviceState &state(int row) const { return m_states.devices()[size_t(row)]; }
    // Availability over the last 24 hours as of the last refresh, in percent; negative for none.
    double availability(int row) const { return m_availability[size_t(row)]; }
    // The row of a device, or -1.
    int rowOf(const monitor::DeviceKey &key) const;
    QDateTime now() const { return m_now; }

private:
    void reload();
    void refresh();
    void computeAvailability();
    QString timeText(const QDateTime &at) const;
    QIcon statusIcon(monitor::DeviceStatus status) const;

    const monitor::DeviceStates &m_states;
    std::function<QDateTime()> m_clock;
    QLocale m_locale;
    // The row count the views know; the states may already hold a new table while a reset is
    // being announced.
    int m_rowCount = 0;
    QDateTime m_now;
    std::vector<double> m_availability;
    mutable QIcon m_icons[3];
};

} // namespace app
