// The Devices page with 32,767 devices: what a sweep costs the GUI thread, and how long sorting
// and filtering take. Targets: model and proxy work after a sweep <= 20 ms, sort and filter
// <= 100 ms. Run from a Release build: telvar_bench_devicespage [rounds]
#include "app/devicefilterproxy.h"
#include "app/devicespage.h"
#include "app/devicetablemodel.h"
#include "inventory/devicetable.h"
#include "monitor/devicestates.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// Builds one table of made-up devices, gives it to DeviceStates and shows a DevicesPage on top,
// then times each stage of a sweep's way to the screen. For each sort column, a round sorts,
// applies a sweep with signals blocked, emits statesChanged by hand and runs the event loop, with
// a Figures for each stage. The filter rounds come last. States, page and random generator live
// through the whole run, so a round starts from what the one before left.
constexpr int Devices = 32767;

// Makes one outcome per device, in table order; about one in ten is silent. The generator is
// passed by reference, so successive sweeps differ while the sequence stays the same from run to
// run.
std::vector<probe::DeviceSweep::Outcome> sweep(const inventory::DeviceTable &table, const QDateTime &at,
                                               std::mt19937 &random)
{
    std::vector<probe::DeviceSweep::Outcome> outcomes;
    outcomes.reserve(size_t(table.Devices.size()));
    for (const inventory::DeviceEntry &entry : table.Devices) {
        const bool answered = random() % 10 != 0;
        outcomes.push_back({entry.Address, entry.Name, entry.MachNo, answered, quint32(random() % 200), at,
                            QStringLiteral("line")});
    }
    return outcomes;
}

// Collects one stage's times, added in nanoseconds and kept in milliseconds. print() needs at
// least one value; with 10 values the median is sorted[5], the upper of the middle two. The
// verdict goes by the worst round, not the median.
struct Figures
{
    std::vector<double> ms;
    void add(qint64 ns) { ms.push_back(double(ns) / 1e6); }
    void print(const char *what, double target) const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double worst = sorted.back();
        std::printf("%-52s median %7.2f ms  max %7.2f ms  (target %.0f ms) %s\n", what, median, worst, target,
                    worst <= target ? "ok" : "OVER");
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // Text that is no number gives 0 and is raised to 1, so print() has a value to show.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    inventory::DeviceTable table;
    for (int i = 0; i < Devices; ++i)
        table.Devices.append({QStringLiteral("127.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255),
                              QStringLiteral("Recorder %1 \"Hall %2\"").arg(i).arg(i % 37), qint16(i % 100),
                              QDateTime()});

    monitor::DeviceStates states;
    states.setTable(table);
    app::DevicesPage page(states, [](const monitor::DeviceKey &) {});
    page.resize(510, 290);
    page.show();
    QApplication::processEvents();

    std::mt19937 random(7);
    QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-rounds * 120 - 600);
    // An untimed first sweep, so that the timed ones update devices that already have a result.
    states.applySweep(sweep(table, at, random), at, at);
    QApplication::processEvents();

    // NameColumn stays last: the filter rounds run under the sort it leaves, as their heading
    // says.
    const int sortColumns[] = {app::DeviceTableModel::StatusColumn, app::DeviceTableModel::SinceColumn,
                               app::DeviceTableModel::RttColumn, app::DeviceTableModel::AvailabilityColumn,
                               app::DeviceTableModel::NameColumn};
    QElapsedTimer timer;
    for (int column : sortColumns) {
        Figures sortFigures, sweepState, sweepGui, paint;
        for (int round = 0; round < rounds; ++round) {
            // Drops the sort outside the timing, so the timed call has to order the rows afresh.
            page.table()->sortByColumn(-1, Qt::AscendingOrder);
            QApplication::processEvents();
            timer.start();
            page.table()->sortByColumn(column, round % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
            sortFigures.add(timer.nsecsElapsed());
            page.table()->selectRow(100);
            QApplication::processEvents();

            at = at.addSecs(60);
            const auto outcomes = sweep(table, at, random);
            // The states' own work, then the model's dataChanged and the proxy's re-sort (which
            // run inside statesChanged) measured apart by timing the signal alone.
            QElapsedTimer whole;
            whole.start();
            {
                // The inner scope ends the block before statesChanged is emitted below; still
                // blocked, the signal would reach nobody and sweepGui would time nothing.
                const QSignalBlocker block(&states);
                states.applySweep(outcomes, at, at);
            }
            const qint64 applied = whole.nsecsElapsed();
            sweepState.add(applied);
            timer.start();
            emit states.statesChanged();
            sweepGui.add(timer.nsecsElapsed());
            timer.start();
            QApplication::processEvents();
            paint.add(timer.nsecsElapsed());
        }
        const QByteArray name = page.model().headerData(column, Qt::Horizontal).toString().toUtf8();
        std::printf("-- sorted by %s\n", name.constData());
        sortFigures.print("sort 32,767 rows (header click)", 100);
        // 1e9 stands for no target: this figure is only reported.
        sweepState.print("DeviceStates::applySweep", 1e9);
        sweepGui.print("model dataChanged + proxy re-sort after a sweep", 20);
        paint.print("event loop after the sweep (layout + paint)", 1e9);
    }

    Figures filter, silent, clear;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        // Names carry halls 0 to 36, so each text picks one hall: round 3 gives "hall 13", which
        // 886 names hold apart from the capital.
        page.proxy().setFilterText(QStringLiteral("hall 1%1").arg(round % 10));
        filter.add(timer.nsecsElapsed());
        timer.start();
        // The text filter is still set here, so this times both filters together.
        page.proxy().setSilentOnly(true);
        silent.add(timer.nsecsElapsed());
        timer.start();
        page.proxy().setSilentOnly(false);
        page.proxy().setFilterText(QString());
        clear.add(timer.nsecsElapsed());
        QApplication::processEvents();
    }
    std::printf("-- filter (sorted by name)\n");
    filter.print("filter text", 100);
    silent.print("Silent only", 100);
    clear.print("clear both filters", 100);
    // A missed target shows only as OVER in the output; the exit code stays 0.
    return 0;
}
