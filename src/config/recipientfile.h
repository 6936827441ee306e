#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace config {

struct RecipientLoadResult
{
    QStringList entries;  // on failure: the entries read before the error
    bool existed = false; // an ordinary file was found at the path
    bool ok = true;
    int errorNumber = 0;
    QString description;
};

struct RecipientSaveResult
{
    bool ok = true;
    int errorNumber = 0;
    QString description;
};

// The recipient file: one entry per line in the locale's encoding, every line ended by CR LF.
class RecipientFile
{
public:
    static QString fileName(); // "TelvarEmailAgent.txt"
    static QString pathIn(const QString &folder);

    // A line ends at CR LF or at a lone CR; a lone LF stays in the entry; a last line without a
    // line end is an entry as well; empty lines are empty entries; no bytes, no entries.
    static QStringList parse(const QByteArray &bytes);
    // Every entry followed by CR LF.
    static QByteArray format(const QStringList &entries);

    // A missing file (or anything that is not an ordinary file) gives existed=false and ok=true.
    static RecipientLoadResult load(const QString &path);
    // Reads an open device to its end; a read error keeps the lines completed before it.
    static RecipientLoadResult read(QIODevice &device);

    // Replaces the file as a whole: a new file is written beside it and renamed over it, so an
    // interrupted save leaves either the old or the new list. A file without any write
    // permission bit counts as read-only and is not replaced.
    static RecipientSaveResult save(const QString &path, const QStringList &entries);
};

} // namespace config
