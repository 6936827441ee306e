#include "app/loglistmodel.h"
#include "probe/devicelog.h"

#include <QElapsedTimer>
#include <QListView>
#include <QTest>

#include <algorithm>
#include <limits>

using app::LogListModel;

class tst_LogListModel : public QObject
{
    Q_OBJECT
private slots:
    void showsEveryLineInOrder();
    void clearDropsWaitingLines();
    void lineCostDoesNotGrowWithTheLog();
};

namespace {
QString lineFor(int i)
{
    return QStringLiteral(
               "OK- Date/Time: 16/12/2026 10:00:00, IP: 127.0.%1.%2 (Recorder \"%3\"/%3), Time : 1 ms")
        .arg(i / 250)
        .arg(i % 250)
        .arg(i);
}

QStringList listLines(const QAbstractItemModel &model)
{
    QStringList lines;
    for (int i = 0; i < model.rowCount(); ++i)
        lines.append(model.index(i, 0).data().toString());
    return lines;
}
} // namespace

void tst_LogListModel::showsEveryLineInOrder()
{
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    LogListModel list(log);

    const QStringList lines{lineFor(1), QStringLiteral("ER- name with\nline break"), QString(), lineFor(2)};
    log.append(lines.at(0));
    log.append(lines.at(1));
    QTRY_COMPARE(list.rowCount(), 2);
    log.append(lines.at(2));
    log.append(lines.at(3));
    QTRY_COMPARE(listLines(list), lines);
    QCOMPARE(listLines(list), log.lines());
    QCOMPARE(list.pendingCount(), 0);
    // Failure lines in red, the others in the list's own colour.
    for (int row = 0; row < list.rowCount(); ++row) {
        const QVariant brush = list.index(row, 0).data(Qt::ForegroundRole);
        if (lines.at(row).startsWith(QStringLiteral("ER- ")))
            QCOMPARE(brush.value<QBrush>().color(), LogListModel::failureColor());
        else
            QVERIFY(!brush.isValid());
    }
}

void tst_LogListModel::clearDropsWaitingLines()
{
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    LogListModel list(log);

    log.append(lineFor(1));
    list.flush();
    log.append(lineFor(2)); // still waiting when the log is cleared
    log.clear();
    QCOMPARE(list.rowCount(), 0);
    log.append(lineFor(3));
    QTRY_COMPARE(listLines(list), QStringList{lineFor(3)});
    QTest::qWait(2 * LogListModel::FlushIntervalMs);
    QCOMPARE(listLines(list), QStringList{lineFor(3)}); // the dropped line never comes back
}

// Lines arrive a few at a time, one batch per event loop turn, as replies do during a sweep. Adding
// them must cost the same whether the log is empty or already holds tens of thousands of lines;
// when every line makes the view lay out all its rows again, the full log is many times slower.
void tst_LogListModel::lineCostDoesNotGrowWithTheLog()
{
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    LogListModel model(log);
    QListView list;
    list.setUniformItemSizes(true);
    list.setModel(&model);
    list.resize(500, 250);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    constexpr int Measured = 8000;
    constexpr int PerTurn = 2;
    constexpr int AlreadyThere = 28000;
    // Returns the time taken, or -1 when it ran past `limit` (then the rest is not waited for).
    auto timeLines = [&](int alreadyThere, qint64 limit) -> qint64 {
        log.clear();
        for (int i = 0; i < alreadyThere; ++i)
            log.append(lineFor(i));
        model.flush();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        for (int i = alreadyThere; i < alreadyThere + Measured; ++i) {
            log.append(lineFor(i));
            if (i % PerTurn == 0) {
                QCoreApplication::processEvents();
                if (clock.nsecsElapsed() > limit)
                    return -1;
            }
        }
        model.flush();
        QCoreApplication::processEvents();
        return model.rowCount() == alreadyThere + Measured ? clock.nsecsElapsed() : -1;
    };
    // The best of a few rounds keeps a busy machine's pauses out of the comparison; a slow round
    // is cut short, so a view that relays out every row fails in seconds rather than minutes.
    qint64 empty = std::numeric_limits<qint64>::max();
    qint64 full = -1;
    for (int round = 0; round < 5 && (full < 0 || full > 2 * empty); ++round) {
        const qint64 fromEmpty = timeLines(0, std::numeric_limits<qint64>::max());
        QVERIFY2(fromEmpty >= 0, "the list did not show every line");
        empty = std::min(empty, fromEmpty);
        const qint64 fromFull = timeLines(AlreadyThere, 2 * empty);
        if (fromFull >= 0 && (full < 0 || fromFull < full))
            full = fromFull;
    }
    qInfo("%d lines after 0 lines: %lld us, after %d lines: %lld us (-1: cut short)", Measured, empty / 1000,
          AlreadyThere, full < 0 ? -1 : full / 1000);
    QVERIFY2(full >= 0 && full <= 2 * empty, "adding a line costs more the longer the log is");
    QCOMPARE(model.index(AlreadyThere + Measured - 1, 0).data().toString(),
             lineFor(AlreadyThere + Measured - 1));
}

QTEST_MAIN(tst_LogListModel)
#include "tst_loglistmodel.moc"
