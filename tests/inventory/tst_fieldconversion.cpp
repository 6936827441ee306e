/*
 * Checks two conversions that turn a raw query field into a 16-bit integer or a string, together
 * with the error each reports when it can't. The _data slots fill tables of inputs and expected
 * results, and Qt Test runs the slot of the same name once per table row. Both tests put a marker
 * value in the output variable first, so they also show that a failed conversion leaves it alone.
 * Everything happens synchronously and no state passes from row to row.
 */
#include "inventory/databaseerrors.h"
#include "inventory/fieldconversion.h"
#include "inventory/readerprotocol.h"

#include <QtTest>

using namespace inventory;
namespace proto = inventory::readerprotocol;

class TestFieldConversion : public QObject
{
    Q_OBJECT
private slots:
    void toInteger16_data();
    void toInteger16();
    void toText_data();
    void toText();
};

void TestFieldConversion::toInteger16_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("error"); // 0 = converted
    QTest::addColumn<int>("expected");

    // The columns are declared as int, and Qt Test needs each streamed value to have exactly the
    // column's type, so the protocol's type codes are copied into int constants or cast in place.
    const int Integer = proto::TypeInteger, Long = proto::TypeLong, Dbl = proto::TypeDouble;
    const int Text = proto::TypeText;
    QTest::newRow("integer") << Integer << false << QByteArray("12") << 0 << 12;
    // This is the signed reading of a 16-bit port number above 32767: 40000 - 65536 = -25536.
    QTest::newRow("negative integer") << Integer << false << QByteArray("-25536") << 0 << -25536;
    QTest::newRow("long lowest") << Long << false << QByteArray("-32768") << 0 << -32768;
    QTest::newRow("long highest") << Long << false << QByteArray("32767") << 0 << 32767;
    QTest::newRow("long below range") << Long << false << QByteArray("-32769") << errors::Overflow << 0;
    QTest::newRow("long above range") << Long << false << QByteArray("32768") << errors::Overflow << 0;
    QTest::newRow("udp port above 16 bits") << Long << false << QByteArray("70000") << errors::Overflow << 0;
    QTest::newRow("null integer") << Integer << true << QByteArray() << errors::InvalidUseOfNull << 0;
    QTest::newRow("null text") << Text << true << QByteArray() << errors::InvalidUseOfNull << 0;
    // Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding halves away
    // from zero would give 3 for the first.
    QTest::newRow("half to even down") << Dbl << false << QByteArray("2.5") << 0 << 2;
    QTest::newRow("half to even up") << Dbl << false << QByteArray("3.5") << 0 << 4;
    QTest::newRow("negative half to even") << Dbl << false << QByteArray("-2.5") << 0 << -2;
    QTest::newRow("not half") << Dbl << false << QByteArray("2.51") << 0 << 3;
    // The range is judged after rounding. 32766.5 rounds to the even 32766 and fits, 32767.5
    // rounds to 32768 and overflows, and -32768.5 rounds to -32768, the lowest value allowed.
    QTest::newRow("rounds into range") << Dbl << false << QByteArray("32766.5") << 0 << 32766;
    QTest::newRow("rounds out of range") << Dbl << false << QByteArray("32767.5") << errors::Overflow << 0;
    QTest::newRow("rounds to lowest") << Dbl << false << QByteArray("-32768.5") << 0 << -32768;
    QTest::newRow("infinite") << Dbl << false << QByteArray("inf") << errors::Overflow << 0;
    QTest::newRow("numeric text") << Text << false << QByteArray(" 42 ") << 0 << 42;
    QTest::newRow("hexadecimal text") << Text << false << QByteArray("&H10") << 0 << 16;
    // Four hexadecimal digits are taken as a 16-bit pattern, so &HFFFF is -1 and not an
    // overflowing 65535.
    QTest::newRow("hexadecimal 16-bit pattern") << Text << false << QByteArray("&HFFFF") << 0 << -1;
    QTest::newRow("word text") << Text << false << QByteArray("abc") << errors::TypeMismatch << 0;
    // Empty text is a type mismatch, unlike a null field, which reports InvalidUseOfNull whatever
    // its type.
    QTest::newRow("empty text") << Text << false << QByteArray("") << errors::TypeMismatch << 0;
    QTest::newRow("number then word") << Text << false << QByteArray("12abc") << errors::TypeMismatch << 0;
    // True converts to -1, not to the 1 that stands in the field's text.
    QTest::newRow("yes") << int(proto::TypeBool) << false << QByteArray("1") << 0 << -1;
    QTest::newRow("no") << int(proto::TypeBool) << false << QByteArray("0") << 0 << 0;
    QTest::newRow("date") << int(proto::TypeDateTime) << false << QByteArray("01/02/03 00:00:00")
                          << errors::TypeMismatch << 0;
    QTest::newRow("binary") << int(proto::TypeOle) << false << QByteArray("12") << errors::TypeMismatch << 0;
}

void TestFieldConversion::toInteger16()
{
    QFETCH(int, type);
    QFETCH(bool, isNull);
    QFETCH(QByteArray, text);
    QFETCH(int, error);
    QFETCH(int, expected);

    // A null field is built without its text, which keeps null apart from an empty value.
    const QueryField field = isNull ? QueryField::null() : QueryField::value(text);
    // No data row expects 12345, so finding it afterwards proves that the conversion wrote
    // nothing.
    qint16 value = 12345;
    // The namespace has to be spelled out, because inside this class the plain name finds the test
    // slot instead.
    const DatabaseResult result = inventory::toInteger16(field, quint8(type), &value);
    QCOMPARE(result.ok, error == 0);
    QCOMPARE(result.errorNumber, error);
    if (error == 0) {
        QCOMPARE(value, qint16(expected));
        QVERIFY(result.description.isEmpty());
    } else {
        QCOMPARE(value, qint16(12345));
        // The last branch stands for all other errors, so a data row with a fourth error number
        // needs its own text here.
        const QString description = error == errors::Overflow       ? QStringLiteral("Overflow")
                                    : error == errors::TypeMismatch ? QStringLiteral("Type mismatch")
                                                                    : QStringLiteral("Invalid use of Null");
        QCOMPARE(result.description, description);
    }
}

void TestFieldConversion::toText_data()
{
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("null") << true << QByteArray() << QString();
    // An empty field has to give an empty string that is not null. QCOMPARE treats the two as
    // equal, so the isNull() check in toText() is what tells them apart.
    QTest::newRow("empty") << false << QByteArray("") << QString();
    QTest::newRow("ascii") << false << QByteArray("Gate 1") << QStringLiteral("Gate 1");
    // The bytes C3 B6 are one character in UTF-8, so reading the field byte by byte as Latin-1
    // would give two characters and fail.
    QTest::newRow("utf-8") << false << QByteArray("Pf\xc3\xb6rtner") << QStringLiteral("Pförtner");
}

void TestFieldConversion::toText()
{
    QFETCH(bool, isNull);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    QString value = QStringLiteral("unchanged");
    // As in toInteger16(), the qualified name reaches the function under test rather than this
    // slot.
    const DatabaseResult result =
        inventory::toText(isNull ? QueryField::null() : QueryField::value(text), &value);
    QCOMPARE(result.ok, !isNull);
    if (isNull) {
        QCOMPARE(result.errorNumber, errors::InvalidUseOfNull);
        QCOMPARE(result.description, QStringLiteral("Invalid use of Null"));
        QCOMPARE(value, QStringLiteral("unchanged"));
    } else {
        QCOMPARE(value, expected);
        QVERIFY(!value.isNull());
    }
}

// No application object is created, since nothing here needs an event loop. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestFieldConversion)
#include "tst_fieldconversion.moc"
