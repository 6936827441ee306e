#include "app/devicefilterproxy.h"

#include "app/devicetablemodel.h"

namespace app {

namespace {

template <typename T> int compare(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

DeviceFilterProxy::DeviceFilterProxy(DeviceTableModel &model, QObject *parent)
    : QSortFilterProxyModel(parent), m_model(model)
{
    setSourceModel(&model);
    setDynamicSortFilter(true);
    setSortRole(DeviceTableModel::SortRole);
    setLocale(QLocale());
}

void DeviceFilterProxy::setLocale(const QLocale &locale)
{
    m_collator = QCollator(locale);
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    invalidate();
}

int DeviceFilterProxy::compareAddresses(int left, int right) const
{
    const qint64 a = m_model.sortKeys(left).address;
    const qint64 b = m_model.sortKeys(right).address;
    // IPv4 addresses first, by value; names and other addresses after them, as text is read.
    if (a >= 0 || b >= 0)
        return a < 0 ? 1 : (b < 0 ? -1 : compare(a, b));
    return m_collator.compare(m_model.state(left).key.address, m_model.state(right).key.address);
}

void DeviceFilterProxy::setFilterText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    refilter();
}

void DeviceFilterProxy::setSilentOnly(bool silentOnly)
{
    if (silentOnly == m_silentOnly)
        return;
    m_silentOnly = silentOnly;
    refilter();
}

void DeviceFilterProxy::refilter()
{
    // One layout change rather than invalidateRowsFilter()'s removal and insertion per run of
    // rows, which the view handles one by one: with thousands of devices that took seconds.
    invalidate();
}

bool DeviceFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid() || sourceRow >= m_model.rowCount() ||
        size_t(sourceRow) >= m_model.states().devices().size())
        return false;
    const monitor::DeviceState &device = m_model.state(sourceRow);
    if (m_silentOnly && device.status != monitor::DeviceStatus::Silent)
        return false;
    if (m_text.isEmpty())
        return true;
    return device.name.contains(m_text, Qt::CaseInsensitive) ||
           device.key.address.contains(m_text, Qt::CaseInsensitive);
}

bool DeviceFilterProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int l = left.row();
    const int r = right.row();
    const size_t size = m_model.states().devices().size();
    if (size_t(l) >= size || size_t(r) >= size)
        return l < r;
    const DeviceTableModel::SortKeys &a = m_model.sortKeys(l);
    const DeviceTableModel::SortKeys &b = m_model.sortKeys(r);
    int order = 0;
    switch (left.column()) {
    case DeviceTableModel::StatusColumn:
        order = compare(a.status, b.status);
        break;
    case DeviceTableModel::NameColumn:
        order = m_collator.compare(m_model.state(l).name, m_model.state(r).name);
        break;
    case DeviceTableModel::AddressColumn:
        order = compareAddresses(l, r);
        break;
    case DeviceTableModel::MachNoColumn:
        order = compare(m_model.state(l).key.machNo, m_model.state(r).key.machNo);
        break;
    case DeviceTableModel::SinceColumn:
        // Not probed yet (no time) sorts before every time.
        order = compare(a.since, b.since);
        break;
    case DeviceTableModel::RttColumn:
        order = compare(a.rtt, b.rtt);
        break;
    case DeviceTableModel::AvailabilityColumn:
        order = compare(a.availability, b.availability);
        break;
    default:
        break;
    }
    // Ties go by address and machine number, then table order: the order is total and does not
    // depend on where a device stands in the database.
    if (order == 0 && left.column() != DeviceTableModel::AddressColumn)
        order = compareAddresses(l, r);
    if (order == 0 && left.column() != DeviceTableModel::MachNoColumn)
        order = compare(m_model.state(l).key.machNo, m_model.state(r).key.machNo);
    return order != 0 ? order < 0 : l < r;
}

} // namespace app
