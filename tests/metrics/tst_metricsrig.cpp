#include <QTest>
class tst_MetricsRig : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(tst_MetricsRig)
#include "tst_metricsrig.moc"
