// The settings store on Windows: the registry, the user's key first, the machine-wide key filling
// in (run under wine, whose registry is the throw-away prefix's).
#include "config/settingsstore.h"

#include <QSettings>
#include <QTest>

namespace {

const QString Section = QStringLiteral("Options");
const QString Name = QStringLiteral("ScanInterval");

// For the first case this gives HKEY_CURRENT_USER\Software\TelvarTest1\Options; QSettings takes
// the leading part as the registry root.
QString keyPath(const char *root, const QString &title)
{
    return QLatin1String(root) + QLatin1String("\\Software\\") + title + QLatin1Char('\\') + Section;
}

} // namespace

// Cases prepare and inspect the registry with QSettings directly and use the store only for the
// call under test, so an error in the store cannot hide behind its own counterpart.
class TestSettingsRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row, not just once per test function, so each row gets a fresh title.
    void init()
    {
        // A title of its own per case: no case sees what another one wrote.
        m_title = QStringLiteral("TelvarTest%1").arg(++m_case);
    }

    // Also runs after a failed row, while m_title still names that row's keys.
    void cleanup()
    {
        for (const char *root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
            // Opens the title's key, one level above Options, so removing everything in it takes
            // the section along.
            QSettings key(QLatin1String(root) + QLatin1String("\\Software\\") + m_title,
                          QSettings::NativeFormat);
            key.remove(QString());
        }
    }

    void readOrder_data()
    {
        QTest::addColumn<QVariant>("user"); // invalid: no value
        QTest::addColumn<QVariant>("machine");
        QTest::addColumn<QString>("expected");
        const QVariant none;
        // The default is the number 30, but the setting comes back as text.
        QTest::newRow("neither") << none << none << QStringLiteral("30");
        QTest::newRow("user only") << QVariant(QStringLiteral("45")) << none << QStringLiteral("45");
        QTest::newRow("machine fills in") << none << QVariant(QStringLiteral("50")) << QStringLiteral("50");
        QTest::newRow("user wins") << QVariant(QStringLiteral("45")) << QVariant(QStringLiteral("50"))
                                   << QStringLiteral("45");
        // An empty string counts as set: the result is empty, neither the machine's 50 nor the
        // default 30.
        QTest::newRow("empty user value is a value")
            << QVariant(QStringLiteral("")) << QVariant(QStringLiteral("50")) << QString();
        // The rule for what the user's key holds stands on its own: the machine's is not asked.
        QTest::newRow("user value too long") << QVariant(QString(1024, QLatin1Char('9')))
                                             << QVariant(QStringLiteral("50")) << QStringLiteral("30");
        // A value stored as a number is not converted to "50"; the default is used instead.
        QTest::newRow("number, not text") << none << QVariant(50) << QStringLiteral("30");
        QTest::newRow("cut at NUL") << QVariant(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"))
                                    << none << QStringLiteral("ab");
    }

    void readOrder()
    {
        QFETCH(QVariant, user);
        QFETCH(QVariant, machine);
        QFETCH(QString, expected);
        for (const auto &[root, value] :
             {std::pair("HKEY_CURRENT_USER", user), std::pair("HKEY_LOCAL_MACHINE", machine)}) {
            // An invalid variant stands for an absent value, so nothing is written under that
            // root.
            if (!value.isValid())
                continue;
            QSettings key(keyPath(root, m_title), QSettings::NativeFormat);
            key.setValue(Name, value);
            // Writes out the pending value so that status() can report a refusal, for instance
            // under the machine root without the rights for it. The row then stops here and not at
            // a misleading read.
            key.sync();
            QCOMPARE(key.status(), QSettings::NoError);
        }
        QCOMPARE(config::settings::readSetting(m_title, Section, Name, QVariant(30)), expected);
    }

    void writeGoesToTheUser_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << QStringLiteral("45");
        QTest::newRow("unicode") << QStringLiteral("K\u00fcche, \"North\" gate");
        QTest::newRow("empty") << QString();
    }

    void writeGoesToTheUser()
    {
        QFETCH(QString, value);
        {
            // The inner block matters: QSettings writes pending changes when it is destroyed, so
            // the machine value is in place before the store is called.
            QSettings machine(keyPath("HKEY_LOCAL_MACHINE", m_title), QSettings::NativeFormat);
            machine.setValue(Name, QStringLiteral("50"));
        }
        config::settings::writeSetting(m_title, Section, Name, value);
        // For the empty row, getting neither 50 nor 30 back shows that writing an empty text
        // creates a real user value.
        QCOMPARE(config::settings::readSetting(m_title, Section, Name, QVariant(30)),
                 value.isNull() ? QString(QLatin1String("")) : value);
        // Looks at each root separately, since the combined read above cannot tell which one
        // supplied the value. The machine's 50 must be untouched.
        const QSettings user(keyPath("HKEY_CURRENT_USER", m_title), QSettings::NativeFormat);
        QCOMPARE(user.value(Name).toString(), value);
        const QSettings machine(keyPath("HKEY_LOCAL_MACHINE", m_title), QSettings::NativeFormat);
        QCOMPARE(machine.value(Name).toString(), QStringLiteral("50"));
    }

private:
    QString m_title;
    // Lives as long as the test object, so it keeps counting across all rows and titles do not
    // repeat within a run.
    int m_case = 0;
};

QTEST_GUILESS_MAIN(TestSettingsRegistry)
#include "tst_settingsregistry.moc"
