#include "config/apptitle.h"
#include "config/settingsstore.h"
#include "notify/mailconfig.h"

#include <QTemporaryDir>
#include <QTest>

class TestMailConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fromSettings_data();
    void fromSettings();

private:
    QTemporaryDir m_home;
};

void TestMailConfig::initTestCase()
{
    // A private settings home, so the test neither reads nor changes the user's settings.
    QVERIFY(m_home.isValid());
    // This has to come before the first settings access. The system-wide path names a folder that
    // is not created, so settings installed on the machine cannot mix in.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_home.filePath(QStringLiteral("none"))));
}

void TestMailConfig::fromSettings_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("expectedServer");

    QTest::newRow("all set") << QStringLiteral("smtps://mail.site.test:465") << QStringLiteral("agent")
                             << QStringLiteral("/etc/telvar/ca.pem")
                             << QStringLiteral("smtps://mail.site.test:465");
    QTest::newRow("empty server means localhost")
        << QString() << QString() << QString() << QStringLiteral("smtp://localhost");
    QTest::newRow("STARTTLS syntax kept")
        << QStringLiteral("smtp://mx.site.test:587?starttls=required") << QStringLiteral("ops") << QString()
        << QStringLiteral("smtp://mx.site.test:587?starttls=required");
}

void TestMailConfig::fromSettings()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, caFile);
    QFETCH(QString, expectedServer);

    const QString title = config::applicationTitle();
    const QString section = config::optionsSection();
    // The rows share one store, so each row writes all three keys, empty values too. Otherwise the
    // CA file of the "all set" row would still be there for the next row.
    config::settings::writeSetting(title, section, QStringLiteral("MailServer"), server);
    config::settings::writeSetting(title, section, QStringLiteral("MailUser"), user);
    config::settings::writeSetting(title, section, QStringLiteral("MailCaFile"), caFile);

    const notify::MailConfig config = notify::readMailConfig();
    QCOMPARE(config.server, expectedServer);
    QCOMPARE(config.user, user);
    QCOMPARE(config.caFile, caFile);
    QVERIFY(config.password.isEmpty()); // the keychain's business, never the settings file's
}

QTEST_GUILESS_MAIN(TestMailConfig)
#include "tst_mailconfig.moc"
