#pragma once

#include "notify/outboxmessage.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace notify {

// The outbox's files: one per waiting message, named msg-<sequence>-<random>.json, in a folder
// readable by its owner only. Every change is durable before the call returns: a message is
// written to a new file that replaces the old one in one step (QSaveFile), its data and then the
// folder are synced, so a power cut or a kill leaves either the old or the new file, whole.
// A full disk fails the write and keeps the old file.
class OutboxFolder
{
public:
    struct Entry
    {
        QString fileName;
        OutboxMessage message;
    };

    // Larger files are not messages of ours.
    static constexpr qint64 MaxFileSize = qint64(256) * 1024 * 1024;

    explicit OutboxFolder(const QString &path = {}) : m_path(path) {}
    QString path() const { return m_path; }

    // A file name for a new message.
    static QString newFileName(qint64 sequence);
    // The folder for files that are no messages of ours.
    static QString damagedFolderName() { return QStringLiteral("damaged"); }

    // The messages in the folder (none when it does not exist). A file that is no message of ours
    // (damaged, another format or version, unreadable, a stranger) is moved into damaged/ (or,
    // failing that, renamed to damaged-<name>) so that it is never read again; what was done is
    // added to `notes`, one line each. Unfinished writes of an earlier run are removed.
    QList<Entry> load(QStringList *notes) const;

    // Creates the folder on demand (owner only), then writes the message atomically.
    bool write(const QString &fileName, const OutboxMessage &message, QString *error) const;
    // Removes a message's file; a file already gone counts as removed.
    bool remove(const QString &fileName, QString *error) const;

private:
    bool ensureFolder(QString *error) const;
    QString moveAside(const QString &fileName, const QString &why) const;

    QString m_path;
};

} // namespace notify
