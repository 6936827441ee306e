#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

namespace app {

class DeviceTableModel;

// Sorts and filters the device table. It compares the device states directly rather than through
// QVariants, so re-sorting 32,767 devices after every sweep stays cheap. Names sort as people read
// them (Device 2 before Device 10, in the locale's order), addresses by their numeric value; equal
// values fall back to the address, then the machine number, then table order, so a refresh never
// shuffles rows that did not change.
class DeviceFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit DeviceFilterProxy(DeviceTableModel &model, QObject *parent = nullptr);

    // Case-insensitive substring of the name or the address; empty shows all.
    void setFilterText(const QString &text);
    QString filterText() const { return m_text; }
    void setSilentOnly(bool silentOnly);
    bool silentOnly() const { return m_silentOnly; }
    // The locale names are compared in; the system's by default.
    void setLocale(const QLocale &locale);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void refilter();
    int compareAddresses(int left, int right) const;

    DeviceTableModel &m_model;
    QCollator m_collator;
    QString m_text;
    bool m_silentOnly = false;
};

} // namespace app
