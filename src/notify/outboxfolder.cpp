/*
 * Keeps each message as one JSON file under m_path and holds no state but that path. write()
 * creates the folder if needed, fills a temporary file, syncs it, renames it over the target,
 * narrows its access and then syncs the folder; remove() deletes and syncs in the same way. load()
 * goes through the files by name: messages are parsed, leftovers of a write are deleted, files
 * already set aside are skipped and the rest goes through moveAside(). write() and remove() report
 * a failure as false with a text in `error`, load() reports what it did as notes.
 */
#include "notify/outboxfolder.h"

#include "notify/outboxfolder_p.h"

#include "config/owneronly.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

namespace notify {

namespace {

constexpr auto OwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The execute bit lets the owner enter the folder and reach the files in it; read and write alone
// would not.
constexpr auto OwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const QRegularExpression &messageName()
{
    static const QRegularExpression re(QStringLiteral("^msg-[0-9]+-[0-9a-f]+\\.json$"));
    return re;
}

// QSaveFile writes next to the target under "<name>.XXXXXX" where the file system has no
// unnamed temporary files; a kill during a write leaves one behind.
const QRegularExpression &unfinishedName()
{
    static const QRegularExpression re(QStringLiteral("^msg-[0-9]+-[0-9a-f]+\\.json\\.[A-Za-z0-9]+$"));
    return re;
}

const QString asidePrefix = QStringLiteral("damaged-");

} // namespace

// The sequence is padded to 12 digits so that the name order used by load() is the sequence order:
// 7 with the random value 0xbeef gives msg-000000000007-0000beef.json. The result has to match
// messageName(), or load() would move the file aside as a stranger.
QString OutboxFolder::newFileName(qint64 sequence)
{
    return QStringLiteral("msg-%1-%2.json")
        .arg(sequence, 12, 10, QLatin1Char('0'))
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

bool OutboxFolder::ensureFolder(QString *error) const
{
    const QFileInfo info(m_path);
    if (info.isDir())
        return true;
    if (info.exists()) {
        *error = QStringLiteral("'%1' is not a folder").arg(m_path);
        return false;
    }
    // The missing folders one by one, each readable by its owner only.
    QStringList missing;
    // Walks up from the full path to the nearest folder that exists, collecting the names on the
    // way. For /a/b/c with only /a present, `missing` becomes b, c and `existing` ends as /a.
    QString existing = QDir::cleanPath(QFileInfo(m_path).absoluteFilePath());
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        // A root is its own parent; without this stop a root that does not exist would loop
        // forever.
        if (parent == existing)
            break;
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    QDir dir(existing);
    for (const QString &name : std::as_const(missing)) {
        // cd() moves into the folder just made, so the next name is created inside it and
        // dir.path() below is the new folder.
        if (!dir.mkdir(name, OwnerOnlyFolder) || !dir.cd(name)) {
            *error = QStringLiteral("the folder '%1' cannot be created").arg(dir.filePath(name));
            return false;
        }
        // The mode given to mkdir() is all Linux needs; elsewhere it does not shut out what the
        // parents pass down.
        QString why;
        if (!config::restrictToOwner(dir.path(), true, &why)) {
            *error = QStringLiteral("the folder '%1' cannot be made private (%2)").arg(dir.path(), why);
            return false;
        }
    }
    return true;
}

bool OutboxFolder::write(const QString &fileName, const OutboxMessage &message, QString *error) const
{
    if (!ensureFolder(error))
        return false;
    const QString path = QDir(m_path).filePath(fileName);
    QSaveFile file(path);
    // Builds the text first, while errorString() still tells the cause, then has QSaveFile discard
    // the temporary file, so the target stays as it was.
    auto failed = [&](const QString &what) {
        *error = QStringLiteral("'%1' cannot be written (%2: %3)").arg(path, what, file.errorString());
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("open"));
    // Set while the file is still empty, so that the message text is not written under a wider
    // mode.
    if (!file.setPermissions(OwnerOnlyFile))
        return failed(QStringLiteral("permissions"));
    if (!message.writeFileData(file) || !file.flush())
        return failed(QStringLiteral("write"));
    // Comes after flush(), since a sync covers only what Qt has handed to the system, and before
    // commit(), since a rename that reaches the disk ahead of the data could leave an empty file
    // under the final name after a power cut.
    if (!detail::syncFile(file.handle()))
        return failed(QStringLiteral("sync"));
    if (!file.commit()) {
        *error = QStringLiteral("'%1' cannot be written (commit: %2)").arg(path, file.errorString());
        return false;
    }
    // In a folder of ours the file came in owner-only already (its mode, or on Windows the folder's
    // inherited access list); in a folder the user made, this shuts it now.
    QString why;
    if (!config::restrictToOwner(path, false, &why)) {
        *error = QStringLiteral("'%1' cannot be made private (%2)").arg(path, why);
        return false;
    }
    detail::syncFolder(m_path);
    return true;
}

bool OutboxFolder::remove(const QString &fileName, QString *error) const
{
    QFile file(QDir(m_path).filePath(fileName));
    if (!file.exists())
        return true;
    if (!file.remove()) {
        *error = QStringLiteral("'%1' cannot be removed (%2)").arg(file.fileName(), file.errorString());
        return false;
    }
    detail::syncFolder(m_path);
    return true;
}

// Tries the damaged folder first and a prefixed name beside the messages second. The returned line
// is the note for load() in every case, also when both renames fail and the file stays where it
// is.
QString OutboxFolder::moveAside(const QString &fileName, const QString &why) const
{
    const QDir dir(m_path);
    const QString source = dir.filePath(fileName);
    QString target;
    if (QFileInfo(dir.filePath(damagedFolderName())).isDir() ||
        (dir.mkdir(damagedFolderName(), OwnerOnlyFolder) &&
         config::restrictToOwner(dir.filePath(damagedFolderName()), true))) {
        target = dir.filePath(damagedFolderName() + u'/' + fileName);
        // QFile::rename() does not overwrite, so a taken name gets a number: x.json, then
        // x.json-2, then x.json-3.
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = dir.filePath(damagedFolderName() + u'/' + fileName + u'-' + QString::number(n));
        // An empty target is the sign for the fallback below.
        if (!QFile::rename(source, target))
            target.clear();
    }
    if (target.isEmpty()) {
        target = dir.filePath(asidePrefix + fileName);
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = dir.filePath(asidePrefix + fileName + u'-' + QString::number(n));
        if (!QFile::rename(source, target))
            return QStringLiteral(
                       "'%1' is not an outbox message (%2) and cannot be moved aside; it is left alone")
                .arg(source, why);
    }
    detail::syncFolder(m_path);
    return QStringLiteral("'%1' is not an outbox message (%2); moved to '%3'").arg(source, why, target);
}

QList<OutboxFolder::Entry> OutboxFolder::load(QStringList *notes) const
{
    QList<Entry> entries;
    const QDir dir(m_path);
    if (m_path.isEmpty() || !dir.exists())
        return entries;
    // Folders are not listed, so the contents of the damaged folder are not seen here. Hidden and
    // system files are, so that they are noted too.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : files) {
        const QString name = info.fileName();
        if (name.startsWith(asidePrefix))
            continue; // set aside by an earlier run
        // Has to come before the message name check, which these longer names fail and which would
        // keep them in the damaged folder instead of deleting them.
        if (unfinishedName().match(name).hasMatch()) {
            QFile::remove(info.filePath());
            notes->append(QStringLiteral("'%1' was an unfinished write and is removed").arg(info.filePath()));
            continue;
        }
        if (!messageName().match(name).hasMatch()) {
            notes->append(moveAside(name, QStringLiteral("not a message file name")));
            continue;
        }
        QFile file(info.filePath());
        // Checked from the directory entry, before readAll() would take the whole file into
        // memory.
        if (info.size() > MaxFileSize) {
            notes->append(moveAside(name, QStringLiteral("larger than any message")));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            notes->append(moveAside(name, QStringLiteral("unreadable: ") + file.errorString()));
            continue;
        }
        const OutboxMessage::Parsed parsed = OutboxMessage::fromFileData(file.readAll());
        // Closed before a possible moveAside(), because Windows does not rename a file that is
        // held open this way.
        file.close();
        if (!parsed.ok) {
            notes->append(moveAside(name, parsed.error));
            continue;
        }
        entries.append({name, parsed.message});
    }
    return entries;
}

} // namespace notify
