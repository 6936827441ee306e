/*
 * Runs config::RecipientList through the steps a user takes in the window: loading, selecting,
 * adding, editing, deleting and picking. A row of operations_data() gives the starting file, a
 * script of steps and the state expected at the end, and runStep() turns each step into a call on
 * the list. Two further tests cover a load that failed, after which changes stay in memory and the
 * file is left alone, and a folder that can't be written to. The list object and the file on disk
 * are compared separately, since a change can reach one without the other.
 */
#include "common/testfiles.h"
#include "config/recipientfile.h"
#include "config/recipientlist.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using config::RecipientList;
using config::RecipientOutcome;
using Kind = config::RecipientOutcome::Kind;

// The outcome kind is a test column of its own, and Qt's metatype system has to know the type for
// that.
Q_DECLARE_METATYPE(config::RecipientOutcome::Kind)

namespace {

QByteArray repeatedLines(const QByteArray &line, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += line + "\r\n";
    return bytes;
}

// Runs one step of a script: "add:<text>", "edit:<text>", "delete", "select:<i>", "pick:<i>".
// Returns the outcome, or nothing for a plain selection.
std::optional<RecipientOutcome> runStep(RecipientList &list, const QString &step)
{
    // For "delete" indexOf() gives -1, and left(-1) returns the whole text, so the verb comes out
    // right without a colon. Only the first colon splits, so the argument may contain others.
    const qsizetype colon = step.indexOf(QLatin1Char(':'));
    const QString verb = step.left(colon);
    const QString argument = colon < 0 ? QString() : step.mid(colon + 1);
    if (verb == u"add")
        return list.add(argument);
    if (verb == u"edit")
        return list.edit(argument);
    if (verb == u"delete")
        return list.deleteSelected();
    if (verb == u"pick")
        return list.pick(argument.toInt());
    if (verb == u"select") {
        // A selection has no outcome to judge. The empty return makes the caller keep the outcome
        // of the step before it, or of the load.
        list.select(argument.toInt());
        return std::nullopt;
    }
    // qFatal() doesn't return, so no value is needed here. A mistyped step stops the run instead
    // of being skipped unnoticed.
    qFatal("unknown step");
}

} // namespace

class TestRecipientList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Each row gets a folder of its own, so rows that expect no file can't find one from an
        // earlier row.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }
    // Deleting the object also removes the folder from disk, which needs its write permission back
    // if a test took it away.
    void cleanup() { m_dir.reset(); }

    // The window loads the list, then the user works on it; checked after the last step: the list,
    // its selection, whether changes are allowed, what the last step asked the window to show, and the file.
    void operations_data()
    {
        // Null and empty mean different things here: QByteArray() stands for no file, while
        // QByteArray("") stands for a file of zero bytes.
        QTest::addColumn<QByteArray>("file"); // null: no file
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("changesAllowed");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QVariant>("addressText"); // invalid: the address box is left alone
        QTest::addColumn<QByteArray>("fileAfter"); // null: no file

        const QByteArray none;
        // An invalid variant says that the outcome carries no address text. QVariant(QString()) is
        // valid and says that the box is to be emptied, so the two can't replace each other.
        const QVariant untouched;
        const QString a = QStringLiteral("a@b.c"), d = QStringLiteral("d@e.f"), x = QStringLiteral("x@y.z");
        const QByteArray abc("a\r\nb\r\nc\r\n");
        const QStringList threeLetters{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};

        // Loading.
        QTest::newRow("no file: empty, changes off") << none << QStringList() << QStringList() << -1 << false
                                                     << Kind::Done << 0 << QString() << untouched << none;
        QTest::newRow("empty file: empty, changes off")
            << QByteArray("") << QStringList() << QStringList() << -1 << false << Kind::Done << 0 << QString()
            << untouched << QByteArray("");
        // A blank entry is still an entry, so changes are allowed, unlike after loading an empty
        // file.
        QTest::newRow("one line end: one empty entry")
            << QByteArray("\r\n") << QStringList() << QStringList{QString()} << -1 << true << Kind::Done << 0
            << QString() << untouched << QByteArray("\r\n");
        // Loading alone writes nothing: the line end missing after the last address is still
        // missing afterwards.
        QTest::newRow("loaded list has no selection")
            << QByteArray("a@b.c\r\nd@e.f") << QStringList() << QStringList{a, d} << -1 << true << Kind::Done
            << 0 << QString() << untouched << QByteArray("a@b.c\r\nd@e.f");

        // Add.
        QTest::newRow("first add creates the file")
            << none << QStringList{QStringLiteral("add:x@y.z")} << QStringList{x} << 0 << true << Kind::Done
            << 0 << QString() << untouched << QByteArray("x@y.z\r\n");
        // The new entry takes the selection away from index 0. With two entries its index is 1.
        QTest::newRow("add appends and selects it")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("select:0"), QStringLiteral("add:d@e.f")}
            << QStringList{a, d} << 1 << true << Kind::Done << 0 << QString() << untouched
            << QByteArray("a@b.c\r\nd@e.f\r\n");
        QTest::newRow("same address twice")
            << none << QStringList{QStringLiteral("add:x@y.z"), QStringLiteral("add:x@y.z")}
            << QStringList{x, x} << 1 << true << Kind::Done << 0 << QString() << untouched
            << QByteArray("x@y.z\r\nx@y.z\r\n");
        // The blank after the colon belongs to the text. Blanks and capitals reach both the list
        // and the file unchanged.
        QTest::newRow("added as typed")
            << none << QStringList{QStringLiteral("add: X@Y.z ")} << QStringList{QStringLiteral(" X@Y.z ")}
            << 0 << true << Kind::Done << 0 << QString() << untouched << QByteArray(" X@Y.z \r\n");
        // The message is the typed text followed by fixed words, so with no text it begins with a
        // blank.
        QTest::newRow("add empty text")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("add:")} << QStringList{a} << -1 << true
            << Kind::InvalidAddress << 0 << QStringLiteral(" is not a valid email address") << untouched
            << QByteArray("a@b.c\r\n");
        // A refused text must not create the file, and the list stays closed to changes because it
        // is still empty.
        QTest::newRow("add with two @ to no file")
            << none << QStringList{QStringLiteral("add:a@b@c.d")} << QStringList() << -1 << false
            << Kind::InvalidAddress << 0 << QStringLiteral("a@b@c.d is not a valid email address")
            << untouched << none;
        QTest::newRow("blank line survives an add")
            << QByteArray("a@b.c\r\n\r\nd@e.f\r\n") << QStringList{QStringLiteral("add:x@y.z")}
            << QStringList{a, QString(), d, x} << 3 << true << Kind::Done << 0 << QString() << untouched
            << QByteArray("a@b.c\r\n\r\nd@e.f\r\nx@y.z\r\n");
        // Only typed text is validated. An entry that came from the file is kept and written back
        // as it was.
        QTest::newRow("invalid entry from the file stays")
            << QByteArray("no address\r\n") << QStringList{QStringLiteral("add:x@y.z")}
            << QStringList{QStringLiteral("no address"), x} << 1 << true << Kind::Done << 0 << QString()
            << untouched << QByteArray("no address\r\nx@y.z\r\n");

        // Delete.
        QTest::newRow("delete bottom selects new bottom")
            << abc << QStringList{QStringLiteral("select:2"), QStringLiteral("delete")}
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << 1 << true << Kind::Done << 0
            << QString() << untouched << QByteArray("a\r\nb\r\n");
        // The selection keeps its index where it can: "c" moves up to index 1 and is selected.
        // After deleting the bottom entry, index 2 no longer exists and the new last one, 1, is
        // taken. This is the smaller of the old index and the new count minus one.
        QTest::newRow("delete middle selects the following")
            << abc << QStringList{QStringLiteral("select:1"), QStringLiteral("delete")}
            << QStringList{QStringLiteral("a"), QStringLiteral("c")} << 1 << true << Kind::Done << 0
            << QString() << untouched << QByteArray("a\r\nc\r\n");
        QTest::newRow("delete top selects new top")
            << abc << QStringList{QStringLiteral("select:0"), QStringLiteral("delete")}
            << QStringList{QStringLiteral("b"), QStringLiteral("c")} << 0 << true << Kind::Done << 0
            << QString() << untouched << QByteArray("b\r\nc\r\n");
        QTest::newRow("delete twice from the bottom")
            << abc
            << QStringList{QStringLiteral("select:2"), QStringLiteral("delete"), QStringLiteral("delete")}
            << QStringList{QStringLiteral("a")} << 0 << true << Kind::Done << 0 << QString() << untouched
            << QByteArray("a\r\n");
        // With no entries left the index becomes -1 and changes are switched off. The file stays,
        // with zero bytes, and is not removed.
        QTest::newRow("delete the only entry")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("select:0"), QStringLiteral("delete")}
            << QStringList() << -1 << false << Kind::Done << 0 << QString() << untouched << QByteArray("");
        // Nothing is deleted, yet the list is saved all the same: the last line gains its CR LF
        // and the outcome is Done.
        QTest::newRow("delete without selection rewrites the list")
            << QByteArray("a\r\nb") << QStringList{QStringLiteral("delete")}
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << -1 << true << Kind::Done << 0
            << QString() << untouched << QByteArray("a\r\nb\r\n");
        QTest::newRow("delete on an empty list")
            << QByteArray("") << QStringList{QStringLiteral("delete")} << QStringList() << -1 << false
            << Kind::Done << 0 << QString() << untouched << QByteArray("");

        // Edit.
        QTest::newRow("edit replaces the selected entry")
            << abc << QStringList{QStringLiteral("select:1"), QStringLiteral("edit:x@y.z")}
            << QStringList{QStringLiteral("a"), x, QStringLiteral("c")} << 1 << true << Kind::Done << 0
            << QString() << untouched << QByteArray("a\r\nx@y.z\r\nc\r\n");
        // This works without a select step because add() leaves the new entry selected.
        QTest::newRow("edit right after add")
            << QByteArray("a@b.c\r\n")
            << QStringList{QStringLiteral("add:d@e.f"), QStringLiteral("edit:x@y.z")} << QStringList{a, x}
            << 1 << true << Kind::Done << 0 << QString() << untouched << QByteArray("a@b.c\r\nx@y.z\r\n");
        QTest::newRow("edit without selection")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("edit:x@y.z")} << QStringList{a} << -1
            << true << Kind::NoSelection << 0 << RecipientList::noSelectionMessage() << untouched
            << QByteArray("a@b.c\r\n");
        QTest::newRow("edit with invalid text")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("select:0"), QStringLiteral("edit:x@yz")}
            << QStringList{a} << 0 << true << Kind::InvalidAddress << 0
            << QStringLiteral("x@yz is not a valid email address") << untouched << QByteArray("a@b.c\r\n");
        // Text and selection are both wrong here. The text is checked first, so the outcome is
        // InvalidAddress and not NoSelection.
        QTest::newRow("edit empty text without selection")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("edit:")} << QStringList{a} << -1 << true
            << Kind::InvalidAddress << 0 << QStringLiteral(" is not a valid email address") << untouched
            << QByteArray("a@b.c\r\n");

        // Picking and selection.
        QTest::newRow("pick copies and selects")
            << QByteArray("a@b.c\r\nd@e.f") << QStringList{QStringLiteral("pick:1")} << QStringList{a, d} << 1
            << true << Kind::Done << 0 << QString() << QVariant(d) << QByteArray("a@b.c\r\nd@e.f");
        // An index of -1 stands for a spot beside the entries. The selection stays at 0 and its
        // text is handed out again, so the box returns to the selected address.
        QTest::newRow("pick beside the entries keeps the selection")
            << QByteArray("a@b.c\r\nd@e.f")
            << QStringList{QStringLiteral("select:0"), QStringLiteral("pick:-1")} << QStringList{a, d} << 0
            << true << Kind::Done << 0 << QString() << QVariant(a) << QByteArray("a@b.c\r\nd@e.f");
        // With entries but no selection the outcome carries an empty text, which clears the box.
        QTest::newRow("pick without selection empties the box")
            << QByteArray("a@b.c\r\n") << QStringList{QStringLiteral("pick:-1")} << QStringList{a} << -1
            << true << Kind::Done << 0 << QString() << QVariant(QString()) << QByteArray("a@b.c\r\n");
        // An empty list is treated differently from a missing selection: there is nothing to pick,
        // and the box keeps what it holds.
        QTest::newRow("pick on an empty list")
            << QByteArray("") << QStringList{QStringLiteral("pick:0")} << QStringList() << -1 << false
            << Kind::NothingToDo << 0 << QString() << untouched << QByteArray("");
        // Index 3 is one past the end of three entries. The selection becomes -1 and does not stay
        // at 1. Both steps are plain selections, so the outcome compared is still that of the
        // load.
        QTest::newRow("selection outside the list clears it")
            << abc << QStringList{QStringLiteral("select:1"), QStringLiteral("select:3")} << threeLetters
            << -1 << true << Kind::Done << 0 << QString() << untouched << abc;

        // The list holds at most 32767 entries.
        const QByteArray full = repeatedLines("a@b.c", RecipientList::MaxEntries);
        // The limit is tested before anything changes, so list, selection and file stay as they
        // were. The number and text are those of an arithmetic overflow.
        QTest::newRow("add to a full list")
            << full << QStringList{QStringLiteral("add:x@y.z")} << QStringList(RecipientList::MaxEntries, a)
            << -1 << true << Kind::ListFull << 6 << QStringLiteral("Overflow") << untouched << full;
        // One deletion makes room for one entry. The new one lands at index 32766, the last that a
        // list of 32767 has.
        QTest::newRow("delete from a full list, then add")
            << full
            << QStringList{QStringLiteral("select:0"), QStringLiteral("delete"), QStringLiteral("add:x@y.z")}
            << QStringList(RecipientList::MaxEntries - 1, a) + QStringList{x} << RecipientList::MaxEntries - 1
            << true << Kind::Done << 0 << QString() << untouched
            << repeatedLines("a@b.c", RecipientList::MaxEntries - 1) + "x@y.z\r\n";
    }

    void operations()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, entries);
        QFETCH(int, selected);
        QFETCH(bool, changesAllowed);
        QFETCH(Kind, kind);
        QFETCH(int, errorNumber);
        QFETCH(QString, message);
        QFETCH(QVariant, addressText);
        QFETCH(QByteArray, fileAfter);

        const QString path = config::RecipientFile::pathIn(m_dir->path());
        // isNull() and not isEmpty(), because a file of zero bytes has to be created while an
        // absent one must not be.
        if (!file.isNull())
            QVERIFY(testfiles::writeFile(path, file));

        RecipientList list(path);
        QCOMPARE(list.path(), path);
        // The load gives the first outcome, and rows without steps are judged by it.
        RecipientOutcome last = list.load();
        for (const QString &step : std::as_const(steps)) {
            if (const std::optional<RecipientOutcome> outcome = runStep(list, step))
                last = *outcome;
        }

        QCOMPARE(list.entries(), entries);
        QCOMPARE(list.count(), entries.size());
        QCOMPARE(list.selectedIndex(), selected);
        QCOMPARE(list.canDeleteSelected(), changesAllowed);
        QCOMPARE(list.canEditSelected(), changesAllowed);
        QCOMPARE(last.kind, kind);
        QCOMPARE(last.errorNumber, errorNumber);
        QCOMPARE(last.message, message);
        QCOMPARE(last.addressText.has_value(), addressText.isValid());
        if (addressText.isValid())
            QCOMPARE(*last.addressText, addressText.toString());
        // This and the next check hold for the kinds in this table only. A failed load also shows
        // an error box and a refused save also shows a warning, which failedLoadProtectsFile()
        // covers.
        QCOMPARE(last.showsWarning(), kind == Kind::InvalidAddress || kind == Kind::NoSelection);
        QCOMPARE(last.showsErrorBox(), kind == Kind::ListFull);
        // QByteArray treats null and empty as equal, so the content check below can't tell a
        // missing file from an empty one. This line does.
        QCOMPARE(QFile::exists(path), !fileAfter.isNull());
        QCOMPARE(testfiles::readFile(path), fileAfter);
    }

    // After a load that failed, the list works on but the file is never written again.
    void failedLoadProtectsFile_data()
    {
        QTest::addColumn<QString>("source"); // "overlong" or a path to read from
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("loadedCount");

        // The file has one line more than the list can take. The first 32767 are loaded, and
        // saving them would lose the last line, which is why the file must not be written.
        QTest::newRow("more lines than the list holds")
            << QStringLiteral("overlong") << 6 << QStringLiteral("Overflow")
            << int(RecipientList::MaxEntries);
        // This kernel file opens but fails on the first read, so nothing is loaded and the steps
        // below start from an empty list.
        QTest::newRow("file whose reading fails")
            << QStringLiteral("/proc/self/mem") << 57 << QStringLiteral("Device I/O error") << 0;
    }

    void failedLoadProtectsFile()
    {
        QFETCH(QString, source);
        QFETCH(int, errorNumber);
        QFETCH(QString, description);
        QFETCH(int, loadedCount);

        QString path = source;
        QByteArray original;
        if (source == u"overlong") {
            path = config::RecipientFile::pathIn(m_dir->path());
            original = repeatedLines("a@b.c", RecipientList::MaxEntries) + "last@line.test\r\n";
            QVERIFY(testfiles::writeFile(path, original));
        }

        RecipientList list(path);
        const RecipientOutcome loaded = list.load();
        QCOMPARE(loaded.kind, Kind::LoadFailed);
        QVERIFY(loaded.showsErrorBox());
        QCOMPARE(loaded.errorNumber, errorNumber);
        QCOMPARE(loaded.message, description);
        QCOMPARE(list.count(), loadedCount);
        // The refusal outlasts the load: each change below takes effect in memory and still comes
        // back as SaveRefused.
        QVERIFY(list.saveRefused());
        // Changes stay allowed, as they are before any load.
        QVERIFY(list.canDeleteSelected());
        QVERIFY(list.canEditSelected());

        // Delete: with entries, the selected one goes; on the empty list changes are no longer allowed.
        list.select(0);
        // With nothing loaded, index 0 is outside the list, so nothing is selected and nothing is
        // removed. The attempt is still answered with the refusal.
        const RecipientOutcome deleted = list.deleteSelected();
        QCOMPARE(deleted.kind, Kind::SaveRefused);
        QVERIFY(deleted.showsWarning());
        // The warning has to name the file, written with the platform's own separators, so the
        // user knows which one is not being updated.
        QVERIFY2(deleted.message.contains(QDir::toNativeSeparators(path)), qPrintable(deleted.message));
        // 32767 entries become 32766. For the empty list std::max() keeps the expected count at 0
        // instead of -1.
        QCOMPARE(list.count(), std::max(loadedCount - 1, 0));
        QCOMPARE(list.canDeleteSelected(), loadedCount > 1);

        // The deletion has to come before this step. A list still at its limit would answer
        // ListFull, and the refusal to save would not be seen.
        const RecipientOutcome added = list.add(QStringLiteral("new@entry.test"));
        QCOMPARE(added.kind, Kind::SaveRefused);
        QCOMPARE(list.entries().constLast(), u"new@entry.test");
        QCOMPARE(list.selectedIndex(), list.count() - 1);
        // An entry is present again, so changes are allowed even where the deletion on the empty
        // list had switched them off.
        QVERIFY(list.canDeleteSelected());

        const RecipientOutcome edited = list.edit(QStringLiteral("changed@entry.test"));
        QCOMPARE(edited.kind, Kind::SaveRefused);
        QCOMPARE(list.entries().constLast(), u"changed@entry.test");

        // Only the overlong file was written by this test. The kernel file has no original content
        // to compare with.
        if (!original.isNull())
            QCOMPARE(testfiles::readFile(path), original);
    }

    // A folder the agent may not write to: the save fails with an error, the list keeps the
    // change and the old file stays as it was. Root writes anywhere, so for root the folder is made
    // read-only by a read-only bind mount in a private mount namespace of the child process.
    void readOnlyFolder()
    {
        const QString path = config::RecipientFile::pathIn(m_dir->path());
        const QByteArray original("a@b.c\r\n");
        QVERIFY(testfiles::writeFile(path, original));

        QProcess child;
        const QString probe = QStringLiteral(CONFIGPROBE_PATH);
        // The probe loads the list, adds the address in a process of its own and prints the result
        // as JSON, which is read back below.
        const QStringList probeArgs{QStringLiteral("recipient-add"), path, QStringLiteral("x@y.z")};
        if (::geteuid() == 0) {
            const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
            QVERIFY2(!unshare.isEmpty(),
                     "unshare (util-linux) is needed to make a folder read-only for root");
            // "sh" becomes $0, the folder $1, and the probe with its arguments follows. The folder
            // is first bound onto itself, because only a mount point can be remounted read-only.
            // After the shift, exec puts the probe in the shell's place, so the exit status is the
            // probe's own. Private propagation keeps the mounts from spreading to the rest of the
            // system.
            child.start(unshare,
                        QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                    QStringLiteral("private"), QStringLiteral("/bin/sh"),
                                    QStringLiteral("-c"),
                                    QStringLiteral("mount --bind \"$1\" \"$1\" && "
                                                   "mount -o remount,ro,bind \"$1\" && shift && exec \"$@\""),
                                    QStringLiteral("sh"), m_dir->path(), probe} +
                            probeArgs);
        } else {
            // The list file keeps its own write permission. What the folder no longer allows is
            // creating or renaming a file in it.
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
            child.start(probe, probeArgs);
        }
        QVERIFY(child.waitForFinished(60000));
        // Done before the checks that follow, since a failed check leaves the function at once and
        // the folder could then not be emptied by cleanup().
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardError().constData());

        const QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        // The load must have worked, or the save would have been refused without an attempt,
        // giving SaveRefused and not SaveFailed.
        QCOMPARE(result.value(QStringLiteral("loadKind")).toInt(), int(Kind::Done));
        QCOMPARE(result.value(QStringLiteral("kind")).toInt(), int(Kind::SaveFailed));
        QCOMPARE(result.value(QStringLiteral("errorNumber")).toInt(), 70);
        QCOMPARE(result.value(QStringLiteral("message")).toString(), u"Permission denied");
        // The failed save is not undone in memory: the new address stays in the list and is
        // selected at index 1, while the file still holds only the old one.
        QCOMPARE(result.value(QStringLiteral("entries")).toArray(),
                 QJsonArray({QStringLiteral("a@b.c"), QStringLiteral("x@y.z")}));
        QCOMPARE(result.value(QStringLiteral("selected")).toInt(), 1);
        QCOMPARE(testfiles::readFile(path), original);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{config::RecipientFile::fileName()});
    }

private:
    // Held by pointer so that init() can put a new folder in place for each row and cleanup() can
    // delete it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestRecipientList)
#include "tst_recipientlist.moc"
