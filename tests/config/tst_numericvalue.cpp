/*
 * Checks how config::numericValue reads a number from the start of a text, rounds it and fits it
 * into 16 or 32 bits. Each row of value_data() gives a text, a width, the expected value and
 * whether it overflows, and value() compares both results. The whole table runs under a German
 * default locale, set once before the first row. The last test fixes the error number and text
 * that go with an overflow.
 */
#include "config/numericvalue.h"

#include <QLocale>
#include <QTest>

using config::NumericWidth;

// Makes the enum known to Qt's metatype system, through which the test columns store and fetch it.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(config::NumericWidth)

class TestNumericValue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // "." stays the decimal point even where the user's locale writes ",".
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void value_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<NumericWidth>("width");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("overflow");

        const auto w16 = NumericWidth::Int16;
        const auto w32 = NumericWidth::Int32;
        // Rows that overflow expect 0 as the value, so a range failure gives neither a clamped nor
        // a wrapped number.
        auto row = [](const char *name, const QString &text, NumericWidth width, qint64 expected,
                      bool overflow = false) {
            QTest::newRow(name) << text << width << expected << overflow;
        };

        // Rounding: halves go to the even neighbour, everything else to the nearest.
        row("2.5 to even", QStringLiteral("2.5"), w16, 2);
        row("3.5 to even", QStringLiteral("3.5"), w16, 4);
        row("0.5 to even", QStringLiteral("0.5"), w16, 0);
        row("1.5 to even", QStringLiteral("1.5"), w16, 2);
        row("-2.5 to even", QStringLiteral("-2.5"), w16, -2);
        row("-3.5 to even", QStringLiteral("-3.5"), w16, -4);
        row("-0.5 is zero", QStringLiteral("-0.5"), w16, 0);
        row("2.4 down", QStringLiteral("2.4"), w16, 2);
        row("2.6 up", QStringLiteral("2.6"), w16, 3);
        // A double can't tell this text from 2.5 and would give 2, so the rounding has to look at
        // the digits themselves.
        row("just above half", QStringLiteral("2.50000000000000000001"), w16, 3);
        row("just below half", QStringLiteral("2.49999999999999999999"), w16, 2);
        row("leading point", QStringLiteral(".7"), w16, 1);
        row("small fraction", QStringLiteral("0.05"), w16, 0);

        // No number at the start.
        row("letters", QStringLiteral("abc"), w16, 0);
        row("empty", QString(), w16, 0);
        row("only blanks", QStringLiteral(" \t\n"), w16, 0);
        row("lone point", QStringLiteral("."), w16, 0);
        row("lone sign", QStringLiteral("-"), w16, 0);
        row("comma decimal", QStringLiteral(",5"), w16, 0);

        // Reading stops at the first character that does not fit.
        row("trailing letters", QStringLiteral("12abc"), w16, 12);
        row("comma stops", QStringLiteral("1,5"), w16, 1);
        row("second point stops", QStringLiteral("1.2.9"), w16, 1);
        // Unlike the line feed, which is skipped, a carriage return ends the number: this is 1 and
        // not 12.
        row("carriage return stops", QStringLiteral("1\r2"), w16, 1);
        row("exponent without digits", QStringLiteral("7e"), w16, 7);
        // Without a digit behind it the "e" is no exponent, so the 7 before it stands alone.
        row("exponent sign without digits", QStringLiteral("7e+x"), w16, 7);

        // Blanks, tabs and line feeds count nowhere.
        row("blank inside digits", QStringLiteral(" 1 2"), w16, 12);
        row("tab and line feed", QStringLiteral("\t3\n4 "), w16, 34);
        row("blank after sign", QStringLiteral("- 5"), w16, -5);
        row("blank inside exponent", QStringLiteral("1 e 2"), w16, 100);
        // With the blanks gone this reads "&H1F", which is 16 + 15 = 31.
        row("blank inside hex prefix", QStringLiteral("& H 1F"), w16, 31);

        row("plus sign", QStringLiteral("+7"), w16, 7);
        row("leading zeros", QStringLiteral("007"), w16, 7);

        // Exponents.
        row("1e3", QStringLiteral("1e3"), w16, 1000);
        row("upper E", QStringLiteral("2E2"), w16, 200);
        row("1.5e1", QStringLiteral("1.5e1"), w16, 15);
        // 25e-1 is 2.5. Rounding comes after the exponent, so the half goes to the even 2.
        row("negative exponent", QStringLiteral("25e-1"), w16, 2);
        row("explicit plus exponent", QStringLiteral("3e+2"), w16, 300);
        // Exponents of this size can't be applied digit by digit. A positive one ends in overflow,
        // a negative one in zero, and a zero in front stays zero whatever follows.
        row("huge exponent overflows", QStringLiteral("1e999999999999999999"), w32, 0, true);
        row("huge negative exponent is zero", QStringLiteral("1e-999999999999999999"), w32, 0);
        row("zero with huge exponent", QStringLiteral("0e999999999"), w32, 0);
        // 3276.75 times ten is 32767.5. The even neighbour is 32768, one above the 16-bit maximum.
        row("exponent puts half on the boundary", QStringLiteral("3276.75e1"), w16, 0, true);

        // Hexadecimal and octal: unsigned, no sign.
        row("hex", QStringLiteral("&H1F"), w16, 31);
        row("hex lower case", QStringLiteral("&hff"), w16, 255);
        row("octal", QStringLiteral("&O17"), w16, 15);
        row("octal stops at 8", QStringLiteral("&O178"), w16, 15);
        row("hex stops at G", QStringLiteral("&H1G"), w16, 1);
        row("hex without digits", QStringLiteral("&H"), w16, 0);
        row("ampersand alone", QStringLiteral("&12"), w16, 0);
        row("largest 16-bit hex", QStringLiteral("&H7FFF"), w16, 32767);
        // The digits count as the plain value 65535, not as the 16-bit pattern of -1.
        row("hex FFFF overflows 16 bits", QStringLiteral("&HFFFF"), w16, 0, true);
        row("hex FFFF fits 32 bits", QStringLiteral("&HFFFF"), w32, 65535);
        // A 64-bit sum that wrapped would keep only one bits, which read as signed are -1 and
        // would seem to fit.
        row("hex beyond 64 bits", QStringLiteral("&H1FFFFFFFFFFFFFFFFFF"), w32, 0, true);
        // A sign goes with decimal digits only. After "-" the "&" doesn't fit, so there is no
        // number.
        row("sign before hex", QStringLiteral("-&H10"), w16, 0);

        // 16-bit boundaries.
        row("16 max", QStringLiteral("32767"), w16, 32767);
        row("16 max+1", QStringLiteral("32768"), w16, 0, true);
        row("16 min", QStringLiteral("-32768"), w16, -32768);
        row("16 min-1", QStringLiteral("-32769"), w16, 0, true);
        row("16 max rounded up over", QStringLiteral("32767.5"), w16, 0, true);
        // The range is tested after rounding: -32768.5 goes to the even -32768, which still fits,
        // while 32767.5 goes up to 32768 and doesn't.
        row("16 min half stays even", QStringLiteral("-32768.5"), w16, -32768);
        row("16 max plus fraction below half", QStringLiteral("32767.49"), w16, 32767);

        // 32-bit boundaries.
        row("32 max", QStringLiteral("2147483647"), w32, 2147483647);
        row("32 max+1", QStringLiteral("2147483648"), w32, 0, true);
        row("32 min", QStringLiteral("-2147483648"), w32, -2147483648LL);
        row("32 min-1", QStringLiteral("-2147483649"), w32, 0, true);
        row("32 fits what 16 does not", QStringLiteral("40000"), w32, 40000);
        row("many digits", QStringLiteral("123456789012345678901234567890"), w32, 0, true);
    }

    void value()
    {
        QFETCH(QString, text);
        QFETCH(NumericWidth, width);
        QFETCH(qint64, expected);
        QFETCH(bool, overflow);

        const config::NumericValue result = config::numericValue(text, width);
        // The flag matters as much as the value, since "abc" and "32768" both give 0 in 16 bits
        // and only the flag tells them apart.
        QCOMPARE(result.overflow, overflow);
        QCOMPARE(result.value, expected);
    }

    void overflowError()
    {
        QCOMPARE(config::OverflowErrorNumber, 6);
        QCOMPARE(config::overflowDescription(), QStringLiteral("Overflow"));
    }
};

QTEST_GUILESS_MAIN(TestNumericValue)
#include "tst_numericvalue.moc"
