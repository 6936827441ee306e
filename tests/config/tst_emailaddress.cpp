/*
 * Pins down which texts config::isValidEmailAddress accepts: those with exactly one "@" and at
 * least one "." somewhere after it, whatever else they hold. isValid_data() supplies the rows and
 * isValid() runs once for each, so a new case needs only a new row.
 */
#include "config/emailaddress.h"

#include <QTest>

class TestEmailAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isValid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("plain address") << QStringLiteral("ops@example.com") << true;
        QTest::newRow("begins with @") << QStringLiteral("@example.com") << true;
        QTest::newRow("blank before @") << QStringLiteral("ops @example.com") << true;
        QTest::newRow("blanks anywhere") << QStringLiteral(" o p s@ex ample.com ") << true;
        QTest::newRow("point right after @") << QStringLiteral("ops@.com") << true;
        QTest::newRow("ends with point") << QStringLiteral("ops@example.") << true;
        // The shortest text that passes, as nothing is required around either character.
        QTest::newRow("only @ and point") << QStringLiteral("@.") << true;
        QTest::newRow("non-ASCII kept") << QStringLiteral("bjørn@exämple.no") << true;

        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no @") << QStringLiteral("ops.example.com") << false;
        QTest::newRow("two @") << QStringLiteral("ops@mail@example.com") << false;
        QTest::newRow("two @ side by side") << QStringLiteral("ops@@example.com") << false;
        QTest::newRow("no point after @") << QStringLiteral("ops@example") << false;
        // One "@" and one point, but in the wrong order: only a point after the "@" counts.
        QTest::newRow("point only before @") << QStringLiteral("o.ps@example") << false;
        QTest::newRow("only @") << QStringLiteral("@") << false;
        // U+FF20 and U+FF0E resemble "@" and "." but are other code points. Compatibility
        // normalisation (NFKC) before the check would turn them into the plain ones and let both
        // rows through.
        QTest::newRow("full-width at sign is not @") << QStringLiteral("ops\uFF20example.com") << false;
        QTest::newRow("full-width point is not .") << QStringLiteral("ops@example\uFF0Ecom") << false;
    }

    void isValid()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(config::isValidEmailAddress(text), valid);
    }
};

QTEST_GUILESS_MAIN(TestEmailAddress)
#include "tst_emailaddress.moc"
