#include "app/devicefilterproxy.h"

#include "app/devicetablemodel.h"

#include <limits>

namespace app {

namespace {

template <typename T> int compare(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int statusOrder(monitor::DeviceStatus status)
{
    // Silent first when ascending: the devices that need attention.
    switch (status) {
    case monitor::DeviceStatus::Silent:
        return 0;
    case monitor::DeviceStatus::Unknown:
        return 1;
    case monitor::DeviceStatus::Answering:
        return 2;
    }
    return 1;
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
    invalidateRowsFilter();
}

void DeviceFilterProxy::setSilentOnly(bool silentOnly)
{
    if (silentOnly == m_silentOnly)
        return;
    m_silentOnly = silentOnly;
    invalidateRowsFilter();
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
    const monitor::DeviceState &a = m_model.state(l);
    const monitor::DeviceState &b = m_model.state(r);
    int order = 0;
    switch (left.column()) {
    case DeviceTableModel::StatusColumn:
        order = compare(statusOrder(a.status), statusOrder(b.status));
        break;
    case DeviceTableModel::NameColumn:
        order = a.name.localeAwareCompare(b.name);
        break;
    case DeviceTableModel::AddressColumn:
        order = a.key.address.compare(b.key.address);
        break;
    case DeviceTableModel::MachNoColumn:
        order = compare(a.key.machNo, b.key.machNo);
        break;
    case DeviceTableModel::SinceColumn:
        // Not probed yet (no time) sorts before every time.
        order = compare(a.since.isValid() ? a.since.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(),
                        b.since.isValid() ? b.since.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
        break;
    case DeviceTableModel::RttColumn:
        order = compare(a.lastRoundTripMs ? qint64(*a.lastRoundTripMs) : qint64(-1),
                        b.lastRoundTripMs ? qint64(*b.lastRoundTripMs) : qint64(-1));
        break;
    case DeviceTableModel::AvailabilityColumn:
        order = compare(m_model.availability(l), m_model.availability(r));
        break;
    default:
        break;
    }
    // Ties keep table order, so the order is total and a refresh is deterministic.
    return order != 0 ? order < 0 : l < r;
}

} // namespace app
