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
        order = m_model.state(l).name.localeAwareCompare(m_model.state(r).name);
        break;
    case DeviceTableModel::AddressColumn:
        order = m_model.state(l).key.address.compare(m_model.state(r).key.address);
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
    // Ties keep table order, so the order is total and a refresh is deterministic.
    return order != 0 ? order < 0 : l < r;
}

} // namespace app
