/*
 * Checks how config::CredentialFiles answers for a key: with a value found, with a refusal and its
 * reason, or with "not configured". The tests that need a folder build a temporary one, write or
 * create an item named after the key, and only then construct the object on that path and read.
 * read_data() feeds read() one row per file content, while the other two tests cover states that a
 * content table can't express: no folder at all, and a file that can't be read.
 */
#include "config/credentialfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using config::CredentialFiles;
using Kind = CredentialFiles::Result::Kind;

class tst_CredentialFiles : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void noFolderAsksTheKeychain();
    void unreadableFileIsRefused();
};

void tst_CredentialFiles::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << QByteArray("s3cret") << int(Kind::Found) << QStringLiteral("s3cret");
    QTest::newRow("one newline stripped")
        << QByteArray("s3cret\n") << int(Kind::Found) << QStringLiteral("s3cret");
    QTest::newRow("crlf stripped") << QByteArray("s3cret\r\n") << int(Kind::Found)
                                   << QStringLiteral("s3cret");
    // Just one line end comes off: "s3cret\n\n" gives "s3cret\n", so a value that really ends in a
    // newline can be kept by adding one more.
    QTest::newRow("only one of two newlines")
        << QByteArray("s3cret\n\n") << int(Kind::Found) << QStringLiteral("s3cret\n");
    QTest::newRow("spaces kept") << QByteArray(" a b ") << int(Kind::Found) << QStringLiteral(" a b ");
    QTest::newRow("utf-8") << QByteArray("p\xc3\xa4ss") << int(Kind::Found) << QStringLiteral("p\u00e4ss");
    // A file with nothing left after stripping is refused. It is neither found with an empty value
    // nor reported as not configured, so a blank file can't pass silently for a missing one.
    QTest::newRow("empty") << QByteArray() << int(Kind::Refused) << QString();
    QTest::newRow("only a newline") << QByteArray("\n") << int(Kind::Refused) << QString();
    // The limit is inclusive: 65536 bytes are found, and one byte more is refused whole instead of
    // being cut to fit.
    QTest::newRow("exactly 64 KiB") << QByteArray(64 * 1024, 'x') << int(Kind::Found)
                                    << QString(64 * 1024, QLatin1Char('x'));
    QTest::newRow("over 64 KiB") << QByteArray(64 * 1024 + 1, 'x') << int(Kind::Refused) << QString();
}

void tst_CredentialFiles::read()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(QString, value);

    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("DatabasePassword")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const CredentialFiles files(folder.path());
    const auto result = files.read(QStringLiteral("DatabasePassword"));
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.value, value);
    if (kind == int(Kind::Refused)) {
        QVERIFY(result.problem.contains(QLatin1String("DatabasePassword")));
        // The reason never quotes the file.
        if (!content.trimmed().isEmpty())
            QVERIFY(!result.problem.contains(QString::fromUtf8(content.left(8))));
    }
    // A key with no file of its own falls back to the keychain.
    QCOMPARE(files.read(QStringLiteral("MailPassword")).kind, Kind::NotConfigured);
}

void tst_CredentialFiles::noFolderAsksTheKeychain()
{
    // Braces are needed here, since with parentheses the line would declare a function and not an
    // object.
    const CredentialFiles files{QString()};
    QVERIFY(!files.configured());
    QCOMPARE(files.read(QStringLiteral("DatabasePassword")).kind, Kind::NotConfigured);
}

void tst_CredentialFiles::unreadableFileIsRefused()
{
    QTemporaryDir folder;
    // Root reads a file of mode 000, so a folder in the file's place stands for what cannot be
    // read; as another user the mode-000 file is tried as well.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("DatabasePassword")));
    const CredentialFiles files(folder.path());
    auto result = files.read(QStringLiteral("DatabasePassword"));
    QCOMPARE(result.kind, Kind::Refused);
    QVERIFY(result.value.isEmpty());

    if (::geteuid() != 0) {
        QFile file(folder.filePath(QStringLiteral("MailPassword")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hidden-secret");
        file.close();
        // The rights go only after writing and closing. Deleting the file needs rights on the
        // folder, not on the file, so the temporary folder can still be removed.
        QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        result = files.read(QStringLiteral("MailPassword"));
        QCOMPARE(result.kind, Kind::Refused);
        QVERIFY(!result.problem.contains(QLatin1String("hidden-secret")));
    }
}

QTEST_GUILESS_MAIN(tst_CredentialFiles)
#include "tst_credentialfiles.moc"
