/*
 * Compares the settings table with two shipped documents, then reads values through it from a
 * temporary settings file. The document checks run both ways: a listed key must agree with the
 * table, and each table entry must have been listed. The reading tests share the folder made by
 * init, where store writes the user's file and the environment variables lead the read functions
 * to it.
 */
#include "config/settingtable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The test has to be started with TELVAR_SOURCE_DIR set; without it the path is relative to the
// working folder.
QString sourceFile(const QString &relative)
{
    return QDir(qEnvironmentVariable("TELVAR_SOURCE_DIR")).filePath(relative);
}

// Gives a null string when the file cannot be opened. The callers check for empty text first, so a
// missing file is reported as such.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Returns null for an unknown key; case matters. The pointer refers to an element of
// allSettings(), so it is valid only as long as that table.
const config::Setting *find(const QString &key)
{
    for (const config::Setting &setting : config::allSettings())
        if (QLatin1String(setting.key) == key)
            return &setting;
    return nullptr;
}

} // namespace

// The table every front end reads through, held against what the package ships and what the
// README tells administrators, and its read rule against a real settings file.
class tst_SettingTable : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_dirs.reset(); }

    void keysAreUnique();
    void packagedOptionsFileListsEveryDefault();
    void readmeTableMatches();
    void readInteger_data();
    void readInteger();
    void textDefaultsAndWrite();

private:
    void store(const QByteArray &contents);

    std::unique_ptr<QTemporaryDir> m_dirs;
};

void tst_SettingTable::init()
{
    m_dirs = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dirs->isValid());
    // store opens its file without making folders, so the title's folder must exist beforehand.
    QVERIFY(QDir(m_dirs->path()).mkpath(QStringLiteral("home/TelvarDeviceMonitoring")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dirs->filePath(QStringLiteral("home"))));
    // This folder is not created, so no machine-wide file supplies a value and a missing one leads
    // to the default.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dirs->filePath(QStringLiteral("none"))));
}

// Replaces the whole user's file, so contents must bring its own section header.
void tst_SettingTable::store(const QByteArray &contents)
{
    QFile file(m_dirs->filePath(QStringLiteral("home/TelvarDeviceMonitoring/Options.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

void tst_SettingTable::keysAreUnique()
{
    QSet<QString> keys;
    for (const config::Setting &setting : config::allSettings()) {
        // find returns the first entry with a key, so a second one with the same key could not be
        // reached through it.
        QVERIFY2(!keys.contains(QLatin1String(setting.key)), setting.key);
        keys.insert(QLatin1String(setting.key));
        if (setting.type == config::Setting::Type::Integer) {
            // Values out of range are answered with the default, so the default has to lie in the
            // range itself.
            QVERIFY2(setting.minimum <= setting.defaultInteger() &&
                         setting.defaultInteger() <= setting.maximum,
                     setting.key);
            // The text must be the plain decimal form of the number: 08 would come back as 8 and
            // fail.
            QCOMPARE(QString::number(setting.defaultInteger()), QLatin1String(setting.defaultText));
        }
    }
}

void tst_SettingTable::packagedOptionsFileListsEveryDefault()
{
    const QString ini = readAll(sourceFile(QStringLiteral("packaging/Options.ini")));
    QVERIFY(!ini.isEmpty());
    // Every value stands there commented out with its default, and nothing else does.
    static const QRegularExpression line(QStringLiteral("^;([A-Za-z]+)=(.*)$"),
                                         QRegularExpression::MultilineOption);
    QSet<QString> listed;
    // A prose line with a blank after the semicolon does not match, since letters must follow at
    // once and run up to the equals sign.
    for (auto match = line.globalMatch(ini); match.hasNext();) {
        const auto m = match.next();
        const config::Setting *setting = find(m.captured(1));
        QVERIFY2(setting, qPrintable(QStringLiteral("Options.ini lists an unknown value ") + m.captured(1)));
        QCOMPARE(m.captured(2), QLatin1String(setting->defaultText));
        listed.insert(m.captured(1));
    }
    for (const config::Setting &setting : config::allSettings())
        QVERIFY2(listed.contains(QLatin1String(setting.key)), setting.key);
}

void tst_SettingTable::readmeTableMatches()
{
    const QString readme = readAll(sourceFile(QStringLiteral("README.md")));
    QVERIFY(!readme.isEmpty());
    // The second group admits no bar, so it captures the last column, however many columns lie
    // between it and the key.
    static const QRegularExpression row(QStringLiteral("^\\| `([A-Za-z]+)` \\| .* \\| ([^|]*) \\|$"),
                                        QRegularExpression::MultilineOption);
    // A list rather than a set, because the order of the rows is checked at the end.
    QStringList documented;
    for (auto match = row.globalMatch(readme); match.hasNext();) {
        const auto m = match.next();
        const config::Setting *setting = find(m.captured(1));
        if (!setting)
            continue; // other tables of the README (metrics, ...) name other things
        QVERIFY2(!documented.contains(m.captured(1)), qPrintable(m.captured(1)));
        documented << m.captured(1);
        // A value with a default shows it; an empty default is described in words.
        const QString defaultText = QLatin1String(setting->defaultText);
        // Words may follow the default in its cell, so only the beginning is compared, with or
        // without backquotes.
        if (!defaultText.isEmpty())
            QVERIFY2(m.captured(2).startsWith(defaultText) ||
                         m.captured(2).startsWith(u'`' + defaultText + u'`'),
                     qPrintable(m.captured(1) + QStringLiteral(": ") + m.captured(2)));
    }
    for (const config::Setting &setting : config::allSettings())
        QVERIFY2(documented.contains(QLatin1String(setting.key)), setting.key);
    // The README says the first four are the Options page's.
    QVERIFY(readme.contains(QStringLiteral("The first four are edited on the Options page")));
    // find cannot return null here, as only keys it knew were added. Rows 0 to 3 must be marked
    // for the Options page and the later ones must not.
    for (int i = 0; i < documented.size(); ++i)
        QCOMPARE(find(documented.at(i))->onOptionsPage, i < 4);
}

void tst_SettingTable::readInteger_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("expected");

    QTest::newRow("missing: default") << QByteArray() << "OutboxHours" << 24;
    QTest::newRow("in range") << QByteArray("OutboxHours=168\n") << "OutboxHours" << 168;
    // One above the top gives the default 24, not the nearest allowed value 168.
    QTest::newRow("above range: default") << QByteArray("OutboxHours=169\n") << "OutboxHours" << 24;
    QTest::newRow("below range: default") << QByteArray("ConfirmEchoes=-1\n") << "ConfirmEchoes" << 0;
    // The quotes keep the leading blank in the stored text. 2.5 lies halfway and goes to the even
    // 2, not up to 3.
    QTest::newRow("numeric rule: blanks and rounding")
        << QByteArray("ConfirmEchoes=\" 2.5\"\n") << "ConfirmEchoes" << 2;
    QTest::newRow("numeric rule: hex")
        << QByteArray("MaxEchoesInFlight=&H400\n") << "MaxEchoesInFlight" << 1024;
    QTest::newRow("not a number reads 0, outside the range")
        << QByteArray("MaxEchoesInFlight=many\n") << "MaxEchoesInFlight" << 256;
    QTest::newRow("beyond 32 bits: default")
        << QByteArray("HistoryDays=99999999999\n") << "HistoryDays" << 90;
    QTest::newRow("zero allowed") << QByteArray("HistoryDays=0\n") << "HistoryDays" << 0;
    QTest::newRow("mode 1") << QByteArray("EmainNotification=1\n") << "EmainNotification" << 1;
    // 65537 is 65536 + 1, so keeping only the low 16 bits would give the valid mode 1; the whole
    // number must be judged instead.
    QTest::newRow("mode beyond 16 bits: default")
        << QByteArray("EmainNotification=65537\n") << "EmainNotification" << 0;
    QTest::newRow("mode 2: default") << QByteArray("EmainNotification=2\n") << "EmainNotification" << 0;
    QTest::newRow("summary on") << QByteArray("OutageSummary=1\n") << "OutageSummary" << 1;
    QTest::newRow("summary 2: default") << QByteArray("OutageSummary=2\n") << "OutageSummary" << 0;
    // With the two rows below, this fixes the limits: 254 is taken, while 1 and 255 give the
    // default 8.
    QTest::newRow("group of 254") << QByteArray("OutageGroupSize=254\n") << "OutageGroupSize" << 254;
    QTest::newRow("group of 1: default") << QByteArray("OutageGroupSize=1\n") << "OutageGroupSize" << 8;
    QTest::newRow("group beyond a /24: default")
        << QByteArray("OutageGroupSize=255\n") << "OutageGroupSize" << 8;
    QTest::newRow("storm threshold: off by default") << QByteArray() << "StormThreshold" << 0;
    QTest::newRow("storm threshold at its top")
        << QByteArray("StormThreshold=1000\n") << "StormThreshold" << 1000;
    QTest::newRow("storm threshold above its top: off")
        << QByteArray("StormThreshold=1001\n") << "StormThreshold" << 0;
}

void tst_SettingTable::readInteger()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(int, expected);
    // Rows with a null array run without a settings file and so read the table's default.
    if (!file.isNull())
        store("[General]\n" + file);
    const config::Setting *setting = find(key);
    QVERIFY(setting);
    QCOMPARE(config::readInteger(*setting), expected);
}

// No file exists at first, so the three reads give defaults. Text is stored as given: ScanInterval
// takes abc although its default is a number.
void tst_SettingTable::textDefaultsAndWrite()
{
    QCOMPARE(config::readText(config::setting::ScanInterval), QStringLiteral("30"));
    QCOMPARE(config::readText(config::setting::MailServer), QStringLiteral("smtp://localhost"));
    QCOMPARE(config::readText(config::setting::EmailAccount), QString());
    config::writeText(config::setting::ScanInterval, QStringLiteral("abc"));
    QCOMPARE(config::readText(config::setting::ScanInterval), QStringLiteral("abc"));
    config::writeText(config::setting::EmailAccount, QString());
    QCOMPARE(config::readText(config::setting::EmailAccount), QString());
}

QTEST_GUILESS_MAIN(tst_SettingTable)
#include "tst_settingtable.moc"
