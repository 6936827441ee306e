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
// after a sweep does not grow with what the view shows. A row's sort keys are worked out when
// first asked for after a change (by sorting, or by showing the row), and its time since the epoch
// only when its Since time changed: converting every device's local time after each sweep would
// cost more than the rest of the refresh.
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
    // Silent cycles in a row before a device is reported: the status shows the count until then.
    void setFailCycles(int cycles);
    int failCycles() const { return m_failCycles; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const monitor::DeviceStates &states() const { return m_states; }
    // The row's state; valid for 0 <= row < rowCount().
    const monitor::DeviceState &state(int row) const { return m_states.devices()[size_t(row)]; }
    // A row's values as sorting compares them, taken at the last refresh. Kept side by side in
    // one small array: sorting 32,767 devices then reads 24 bytes per device, not the whole state.
    struct SortKeys
    {
        qint64 since = -1;        // ms since the epoch; -1 for none
        double availability = -1; // percent over the last 24 hours; -1 for none
        qint64 address = -1;      // an IPv4 address as a number; -1 for any other text
        qint32 rtt = -1;          // ms; -1 for none
        qint32 status = 0;        // Silent, Unknown, Answering
    };
    const SortKeys &sortKeys(int row) const;
    double availability(int row) const { return sortKeys(row).availability; }
    // The row of a device, or -1.
    int rowOf(const monitor::DeviceKey &key) const;
    QDateTime now() const { return m_now; }
    // A time as the table shows it: the locale's short date and time, always both.
    QString timeText(const QDateTime &at) const;
    // "Answering since ..." in words, with the full date: the Since column's tool tip.
    QString sinceText(const monitor::DeviceState &device) const;

private:
    // A row's keys and what they were worked out from.
    struct CachedKeys
    {
        SortKeys keys;
        QDateTime since;        // the Since time keys.since was converted from
        quint64 generation = 0; // the change the keys are of; 0 for none
    };

    void reload();
    void refresh();
    QIcon statusIcon(monitor::DeviceStatus status) const;

    const monitor::DeviceStates &m_states;
    std::function<QDateTime()> m_clock;
    QLocale m_locale;
    int m_failCycles = 1;
    // The row count the views know; the states may already hold a new table while a reset is
    // being announced.
    int m_rowCount = 0;
    QDateTime m_now;
    // Bumped by every change of the states: keys of another generation are out of date.
    quint64 m_generation = 1;
    mutable std::vector<CachedKeys> m_keys;
    mutable QIcon m_icons[3];
};

} // namespace app
