/*
 * Answers the views' questions about devices straight from the shared states, where a row is
 * simply a position in their list. A new table goes through reload() as a model reset; changed
 * values go through refresh() as one dataChanged(), which relies on the rows being in the same
 * places. Both take a new "now" and raise m_generation, and that alone marks every cached sort key
 * as out of date. sortKeys() then works out a row's keys again when it is next asked.
 */
#include "app/devicetablemodel.h"

#include "monitor/devicecsv.h"
#include "monitor/devicestatustext.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace app {

namespace {

// The status text and the dot both take their colour from here, so they match. Grey stands for
// Unknown and for a value outside the enumeration.
QColor statusColor(monitor::DeviceStatus status)
{
    switch (status) {
    case monitor::DeviceStatus::Answering:
        return QColor(0x1b, 0x8a, 0x2e);
    case monitor::DeviceStatus::Silent:
        return QColor(0xc6, 0x28, 0x28);
    case monitor::DeviceStatus::Unknown:
        break;
    }
    return QColor(0x80, 0x80, 0x80);
}

// Ascending order puts silent devices first. The rank is also the index into m_icons, which has
// three entries, so a new rank needs a larger array.
int statusRank(monitor::DeviceStatus status)
{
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

// Dotted IPv4 text as a number, so that 127.0.1.2 sorts before 127.0.1.10; -1 for anything else.
qint64 ipv4Number(const QString &address)
{
    qint64 value = 0;
    int parts = 0;
    int digits = 0;
    qint64 part = 0;
    for (const QChar c : address) {
        // isDigit() also accepts the digits of other scripts, for which subtracting '0' would give
        // a wrong value, hence the ASCII check.
        if (c.isDigit() && c.unicode() < 128) {
            part = part * 10 + (c.unicode() - '0');
            // Checked at every digit, so part never grows beyond 2559 and cannot overflow. Leading
            // zeros are read as decimal, up to three digits: 010 is 10.
            if (++digits > 3 || part > 255)
                return -1;
        } else if (c == QLatin1Char('.') && digits > 0 && parts < 3) {
            value = value * 256 + part;
            ++parts;
            part = 0;
            digits = 0;
        } else {
            return -1;
        }
    }
    // The last part has no dot after it, so it is checked here: "1.2.3" has too few dots, "1.2.3."
    // has no digits after the last one, and an empty text fails as well.
    if (parts != 3 || digits == 0)
        return -1;
    return value * 256 + part;
}

} // namespace

// The states are held by reference and must outlive the model. The cache starts with generation 0
// in every row while m_generation starts at 1, so the first request for a row computes its keys.
DeviceTableModel::DeviceTableModel(const monitor::DeviceStates &states, QObject *parent)
    : QAbstractTableModel(parent), m_states(states), m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    m_now = m_clock();
    m_rowCount = int(m_states.devices().size());
    m_keys.resize(m_states.devices().size());
    connect(&m_states, &monitor::DeviceStates::tableChanged, this, &DeviceTableModel::reload);
    connect(&m_states, &monitor::DeviceStates::statesChanged, this, &DeviceTableModel::refresh);
}

// The clock is called at once by refresh(), so it must not be empty. Availability depends on
// "now", which is why the cells are announced as changed.
void DeviceTableModel::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    refresh();
}

void DeviceTableModel::setLocale(const QLocale &locale)
{
    m_locale = locale;
    refresh();
}

void DeviceTableModel::setFailCycles(int cycles)
{
    m_failCycles = cycles;
    refresh();
}

void DeviceTableModel::reload()
{
    // The views must hear of the reset before m_rowCount changes, and the count, the time and the
    // cache must all fit the new table before endResetModel(), when the views start asking again.
    beginResetModel();
    m_now = m_clock();
    m_rowCount = int(m_states.devices().size());
    // Rows may have moved: no cached Since time is of use any more. The memory is kept when the
    // row count stays.
    m_keys.assign(m_states.devices().size(), CachedKeys());
    ++m_generation;
    endResetModel();
}

void DeviceTableModel::refresh()
{
    m_now = m_clock();
    // Raised before the signal, so that a listener asking for sort keys while handling it gets new
    // values. An empty table has no cells to name in the range, so nothing is emitted.
    ++m_generation;
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(m_rowCount - 1, ColumnCount - 1));
}

const DeviceTableModel::SortKeys &DeviceTableModel::sortKeys(int row) const
{
    const std::vector<monitor::DeviceState> &rows = m_states.devices();
    // During a change of table the states and the cache can differ in length, so the row is
    // checked against both. A row outside either gets the default keys.
    if (row < 0 || size_t(row) >= rows.size() || size_t(row) >= m_keys.size()) {
        static const SortKeys none;
        return none;
    }
    CachedKeys &cached = m_keys[size_t(row)];
    // A sort asks for the same row many times; after the first request in a generation, the rest
    // end here. The reference points into the cache and must not be kept across a reload().
    if (cached.generation == m_generation)
        return cached.keys;
    const monitor::DeviceState &state = rows[size_t(row)];
    // Comparing two local times of the same offset is cheap; converting one is not.
    if (cached.generation == 0 || cached.since != state.since) {
        cached.keys.since = state.since.isValid() ? state.since.toMSecsSinceEpoch() : -1;
        // Kept so that the next refresh can tell an unchanged time without converting it again.
        cached.since = state.since;
    }
    // The address belongs to the device's key, and rows change places only through reload(), which
    // sets the generation back to 0, so one parse lasts until then. This must run before the
    // generation is stored below.
    if (cached.generation == 0)
        cached.keys.address = ipv4Number(state.key.address);
    // Worked out in every generation, since the 24-hour window moves with m_now even when the
    // state does not change.
    cached.keys.availability = state.availability24h(m_now).value_or(-1.0);
    // Capped at the largest qint32: a greater value would turn negative in the cast and could pass
    // for "none".
    cached.keys.rtt =
        state.lastRoundTripMs ? qint32(std::min<quint32>(*state.lastRoundTripMs, INT32_MAX)) : -1;
    cached.keys.status = statusRank(state.status);
    cached.generation = m_generation;
    return cached.keys;
}

int DeviceTableModel::rowOf(const monitor::DeviceKey &key) const
{
    const monitor::DeviceState *state = m_states.find(key);
    if (!state)
        return -1;
    // find() points into the states' own list, so the distance from its start is the row. If the
    // states already hold 50 devices while the views still know 40, row 45 gives -1 rather than an
    // index the views would reject.
    const int row = int(state - m_states.devices().data());
    return row < m_rowCount ? row : -1;
}

int DeviceTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : m_rowCount;
}

int DeviceTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString DeviceTableModel::timeText(const QDateTime &at) const
{
    if (!at.isValid())
        return QString();
    // One format for every row: a time alone would hide that a spell began days ago.
    return m_locale.toString(at.toLocalTime(), QLocale::ShortFormat);
}

QString DeviceTableModel::sinceText(const monitor::DeviceState &device) const
{
    if (!device.since.isValid())
        return tr("Not probed yet");
    const QString at = m_locale.toString(device.since.toLocalTime(), QLocale::LongFormat);
    switch (device.status) {
    case monitor::DeviceStatus::Answering:
        // When the history itself starts with the device answering, the true beginning may be
        // earlier, so the wording says where the date comes from.
        return device.sinceHistoryBegan ? tr("Answering since history began %1").arg(at)
                                        : tr("Answering since %1").arg(at);
    case monitor::DeviceStatus::Silent:
        return tr("Silent since %1").arg(at);
    case monitor::DeviceStatus::Unknown:
        break;
    }
    return at;
}

QIcon DeviceTableModel::statusIcon(monitor::DeviceStatus status) const
{
    // Each dot is drawn once, on first use, and then shared by all rows of that status.
    QIcon &icon = m_icons[statusRank(status)];
    if (icon.isNull()) {
        QPixmap dot(12, 12);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(statusColor(status));
        painter.drawEllipse(1, 1, 10, 10);
        // The painter has to release the pixmap before the icon takes it.
        painter.end();
        icon = QIcon(dot);
    }
    return icon;
}

QVariant DeviceTableModel::data(const QModelIndex &index, int role) const
{
    // Both limits count: m_rowCount is what the views know, while the states may already hold a
    // shorter table. With 40 known rows and 30 devices, row 35 would otherwise read past the end.
    if (!index.isValid() || index.row() >= m_rowCount || size_t(index.row()) >= m_states.devices().size())
        return QVariant();
    const monitor::DeviceState &device = state(index.row());
    const int column = index.column();

    if (role == Qt::DisplayRole) {
        switch (column) {
        case StatusColumn:
            return monitor::deviceStatusText(device, m_failCycles);
        case NameColumn:
            return device.name;
        case AddressColumn:
            return device.key.address;
        case MachNoColumn:
            return int(device.key.machNo);
        case SinceColumn:
            return timeText(device.since);
        case RttColumn:
            return device.lastRoundTripMs ? QVariant(QStringLiteral("%1 ms").arg(*device.lastRoundTripMs))
                                          : QVariant(QString());
        case AvailabilityColumn: {
            const double percent = availability(index.row());
            // Availability is -1 when there is none, which shows as an empty cell; 98.76 shows as
            // "98.8 %" with an English locale.
            return percent < 0 ? QString() : tr("%1 %").arg(m_locale.toString(percent, 'f', 1));
        }
        }
    } else if (role == SortRole) {
        // These are raw values, with -1 for none so that such rows come first in ascending order.
        // The address stays text here; its numeric form is only in sortKeys().
        switch (column) {
        case StatusColumn:
            return statusRank(device.status);
        case NameColumn:
            return device.name;
        case AddressColumn:
            return device.key.address;
        case MachNoColumn:
            return int(device.key.machNo);
        case SinceColumn:
            return device.since.isValid() ? device.since.toMSecsSinceEpoch() : qint64(-1);
        case RttColumn:
            return device.lastRoundTripMs ? qint64(*device.lastRoundTripMs) : qint64(-1);
        case AvailabilityColumn:
            return availability(index.row());
        }
    } else if (role == Qt::ForegroundRole && column == StatusColumn) {
        return statusColor(device.status);
    } else if (role == Qt::DecorationRole && column == StatusColumn) {
        return statusIcon(device.status);
    } else if (role == Qt::TextAlignmentRole) {
        // Right alignment lines up the digits of the numeric columns; the others fall through to
        // the view's default.
        if (column == MachNoColumn || column == RttColumn || column == AvailabilityColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    } else if (role == Qt::ToolTipRole) {
        if (column == RttColumn && device.lastAnswer.isValid())
            return tr("Last answer: %1").arg(timeText(device.lastAnswer));
        if (column == StatusColumn) {
            QStringList lines;
            if (device.status == monitor::DeviceStatus::Silent)
                lines << (device.outageReported
                              ? tr("%n failed echo(es) in a row; mailed", nullptr, device.failuresInRow)
                              : tr("%n failed echo(es) in a row", nullptr, device.failuresInRow));
            const QString hold = monitor::deviceHoldText(device);
            if (!hold.isEmpty())
                lines << hold;
            // With neither a failure count nor a hold to tell of, an empty QVariant means no tool
            // tip appears.
            return lines.isEmpty() ? QVariant() : QVariant(lines.join(u'\n'));
        }
        if (column == NameColumn)
            return device.name;
        if (column == SinceColumn)
            return sinceText(device);
    }
    return QVariant();
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole) {
        switch (section) {
        case SinceColumn:
            return tr("When the current status began");
        case RttColumn:
            return tr("Round trip of the last answer");
        case AvailabilityColumn:
            return tr("Share of echoes answered over the last 24 hours");
        default:
            return QVariant();
        }
    }
    // Row numbers and roles such as fonts are left to the base class. The column titles below are
    // also what the page measures for its column widths.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case StatusColumn:
        return tr("Status");
    case NameColumn:
        return tr("Name");
    case AddressColumn:
        return tr("Address");
    case MachNoColumn:
        return tr("MachNo");
    case SinceColumn:
        return tr("Since");
    case RttColumn:
        return tr("Last RTT");
    case AvailabilityColumn:
        return tr("Availability (24 h)");
    }
    return QVariant();
}

} // namespace app
