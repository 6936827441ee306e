#include "metrics/refusallog.h"

#include <QTest>

using metrics::RefusalLog;

class tst_RefusalLog : public QObject
{
    Q_OBJECT

private slots:
    void floodGivesOneLineAMinute();
    void heldBackRefusalsAreNotLost();
};

namespace {
const QHostAddress Foreign(QStringLiteral("198.18.0.2"));
const QHostAddress Other(QStringLiteral("::ffff:198.18.0.3")); // as a dual-stack socket sees it
constexpr qint64 Minute = RefusalLog::IntervalMs;
} // namespace

void tst_RefusalLog::floodGivesOneLineAMinute()
{
    RefusalLog log;
    QCOMPARE(log.flushDueAt(), std::nullopt);
    const std::optional<QString> first = log.refused(Foreign, 1000);
    QVERIFY(first);
    QVERIFY2(first->contains(QLatin1String("198.18.0.2")), qPrintable(*first));

    // A request every 100 ms for three minutes, with the summary asked for whenever it is due.
    int lines = 1;
    qint64 summed = 0;
    for (qint64 t = 1100; t < 1000 + 3 * Minute; t += 100) {
        if (const std::optional<qint64> due = log.flushDueAt(); due && *due <= t) {
            QCOMPARE(log.flush(*due - 1), std::nullopt); // not a moment early
            const std::optional<QString> summary = log.flush(*due);
            QVERIFY(summary);
            QVERIFY2(summary->contains(QLatin1String("198.18.0.3")), qPrintable(*summary));
            summed += summary->section(u' ', 2, 2).toLongLong();
            ++lines;
        }
        QCOMPARE(log.refused(t % 200 ? Other : Foreign, t), std::nullopt);
    }
    QCOMPARE(lines, 3);
    const std::optional<QString> last = log.flush(*log.flushDueAt());
    QVERIFY(last);
    summed += last->section(u' ', 2, 2).toLongLong();
    QCOMPARE(summed, 3 * Minute / 100 - 1); // every request but the first, told once
    QCOMPARE(log.flushDueAt(), std::nullopt);
}

void tst_RefusalLog::heldBackRefusalsAreNotLost()
{
    RefusalLog log;
    QVERIFY(log.refused(Foreign, 0));
    QCOMPARE(log.refused(Foreign, 10), std::nullopt);
    QCOMPARE(log.refused(Foreign, 20), std::nullopt);
    QCOMPARE(log.flushDueAt(), Minute);
    // The next refusal comes after the minute, before anyone asked for the summary.
    const std::optional<QString> line = log.refused(Other, Minute + 5);
    QVERIFY(line);
    QVERIFY2(line->contains(QLatin1String("198.18.0.3")) && line->contains(QLatin1String("2 more")),
             qPrintable(*line));
    QCOMPARE(log.flushDueAt(), std::nullopt);
    QCOMPARE(log.flush(10 * Minute), std::nullopt);
    // Quiet for longer than a minute: the next one is told at once again.
    QVERIFY(log.refused(Foreign, 10 * Minute));
}

QTEST_GUILESS_MAIN(tst_RefusalLog)
#include "tst_refusallog.moc"
