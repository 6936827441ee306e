#include "app/progressbarfeeder.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

using app::ProgressBarFeeder;

// The bar fed through the feeder against a bar given every call directly: after each turn of the
// event loop both show the same, and the fed one has repainted for at most one value per turn.
class tst_ProgressBarFeeder : public QObject
{
    Q_OBJECT
private slots:
    void endsWhereTheDirectBarEnds_data();
    void endsWhereTheDirectBarEnds();
};

namespace {
// A script of calls: "v<n>" value, "M<n>" maximum, "m<n>" minimum, "s<0|1>" visible, "|" the end
// of a turn of the event loop. "sweep<n>" stands for what a sweep of n devices reports in one turn.
QStringList expand(const QString &script)
{
    QStringList steps;
    for (const QString &word : script.split(u' ', Qt::SkipEmptyParts)) {
        if (word.startsWith(u"sweep")) {
            const int n = word.mid(5).toInt();
            steps << QStringLiteral("v0") << QStringLiteral("M%1").arg(n + 1) << QStringLiteral("m0")
                  << QStringLiteral("s1");
            for (int i = 1; i <= n; ++i)
                steps << QStringLiteral("v%1").arg(i);
            steps << QStringLiteral("s0");
        } else {
            steps << word;
        }
    }
    return steps;
}

struct Bars
{
    QProgressBar fed;
    QProgressBar direct;
    ProgressBarFeeder feeder{fed};
};
} // namespace

void tst_ProgressBarFeeder::endsWhereTheDirectBarEnds_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("one sweep in one turn") << "sweep500 |";
    QTest::newRow("a sweep over several turns")
        << "v0 M101 m0 s1 | v1 v2 v3 | v4 | v5 v6 v7 v8 v9 v10 | v101 s0 |";
    QTest::newRow("a smaller sweep right after a larger one") << "sweep300 sweep7 |";
    QTest::newRow("a value beyond the next maximum") << "M100 v90 M50 |";
    QTest::newRow("a value below the next minimum") << "M100 v5 m10 |";
    QTest::newRow("a value set while hidden, then shown") << "M10 s0 v7 s1 |";
    QTest::newRow("values only, no range change") << "M1000 v1 v2 v999 | v3 |";
}

void tst_ProgressBarFeeder::endsWhereTheDirectBarEnds()
{
    QFETCH(QString, script);
    Bars bars;
    QSignalSpy repaintedValues(&bars.fed, &QProgressBar::valueChanged);
    qsizetype turnStart = 0;
    int rangeCallsThisTurn = 0;
    for (const QString &step : expand(script)) {
        const QChar kind = step.at(0);
        const int n = step.mid(1).toInt();
        if (kind == u'|') {
            QCoreApplication::processEvents();
            // However many values were reported, the bar took one per turn, besides the waiting one
            // shown before each change of range or visibility (which may reset the value as well).
            QVERIFY(repaintedValues.size() - turnStart <= 2 * rangeCallsThisTurn + 1);
            turnStart = repaintedValues.size();
            rangeCallsThisTurn = 0;
            QVERIFY(!bars.feeder.hasPendingValue());
            QCOMPARE(bars.fed.value(), bars.direct.value());
            QCOMPARE(bars.fed.maximum(), bars.direct.maximum());
            QCOMPARE(bars.fed.minimum(), bars.direct.minimum());
            QCOMPARE(bars.fed.isHidden(), bars.direct.isHidden());
            continue;
        }
        switch (kind.toLatin1()) {
        case 'v':
            bars.feeder.setValue(n);
            bars.direct.setValue(n);
            break;
        case 'M':
            bars.feeder.setMaximum(n);
            bars.direct.setMaximum(n);
            ++rangeCallsThisTurn;
            break;
        case 'm':
            bars.feeder.setMinimum(n);
            bars.direct.setMinimum(n);
            ++rangeCallsThisTurn;
            break;
        case 's':
            bars.feeder.setVisible(n != 0);
            bars.direct.setVisible(n != 0);
            ++rangeCallsThisTurn;
            break;
        default:
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    QVERIFY(script.endsWith(u'|'));
}

QTEST_MAIN(tst_ProgressBarFeeder)
#include "tst_progressbarfeeder.moc"
