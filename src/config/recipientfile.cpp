/*
 * Loads and saves a list of text lines in the system's encoding. Loading gathers all bytes from
 * the device, cuts them at the line ends and decodes each line; saving joins the entries, encodes
 * them and replaces the file through QSaveFile. Failures are carried as a FileError into the
 * result structs, and the system error is cleared before each call whose failure is read from it.
 */
#include "config/recipientfile.h"

#include "config/fileerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace config {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

QString decode(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

// Splits into lines; with complete=false the text after the last line end is dropped, because
// it may be a line cut short by a read error.
QStringList splitLines(const QByteArray &bytes, bool complete)
{
    // Works on the raw bytes and decodes each piece afterwards. "a\r\nb" gives "a" and "b" when
    // complete, but just "a" when not.
    QStringList entries;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != CR)
            continue;
        entries.append(decode(bytes.mid(start, i - start)));
        // The LF of a CR LF pair belongs to the line end; left in place, it would start the next
        // entry.
        if (i + 1 < bytes.size() && bytes.at(i + 1) == LF)
            ++i;
        start = i + 1;
    }
    // Bytes that end with a line end leave nothing here, so no extra empty entry appears.
    if (complete && start < bytes.size())
        entries.append(decode(bytes.mid(start)));
    return entries;
}

// Marks the file as existing, which is how the caller tells a failed load from a missing file,
// whose result has ok=true.
RecipientLoadResult failedLoad(QStringList entries, const FileError &error)
{
    RecipientLoadResult result;
    result.entries = std::move(entries);
    result.existed = true;
    result.ok = false;
    result.errorNumber = error.number;
    result.description = error.description;
    return result;
}

RecipientSaveResult failedSave(const FileError &error)
{
    return {false, error.number, error.description};
}

} // namespace

QString RecipientFile::fileName()
{
    return QStringLiteral("TelvarEmailAgent.txt");
}

QString RecipientFile::pathIn(const QString &folder)
{
    return QDir(folder).filePath(fileName());
}

QStringList RecipientFile::parse(const QByteArray &bytes)
{
    return splitLines(bytes, true);
}

QByteArray RecipientFile::format(const QStringList &entries)
{
    QString text;
    for (const QString &entry : entries) {
        text.append(entry);
        text.append(QLatin1String("\r\n"));
    }
    QStringEncoder encoder(QStringEncoder::System);
    return encoder.encode(text);
}

RecipientLoadResult RecipientFile::read(QIODevice &device)
{
    // Everything is collected before splitting, so a CR LF pair or a multi-byte character that
    // straddles two 64 KiB reads stays whole.
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qint64 got = device.read(buffer, sizeof buffer);
        // A negative count is an error and zero is the end. The bytes gathered so far are split as
        // incomplete, which drops an unfinished last line.
        if (got < 0)
            return failedLoad(splitLines(bytes, false), FileError::deviceIoError());
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    RecipientLoadResult result;
    result.existed = true;
    result.entries = parse(bytes);
    return result;
}

RecipientLoadResult RecipientFile::load(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    // QFile keeps no OS error code; the system still holds it right after the failing call.
    FileError::clearSystemError();
    if (!file.open(QIODevice::ReadOnly))
        return failedLoad({}, FileError::fromSystemError());
    return read(file);
}

// The checks run before anything is opened, each with its own error, so a refused save leaves the
// existing file untouched. Later failures do so as well, because the new content replaces the file
// at commit() and not before.
RecipientSaveResult RecipientFile::save(const QString &path, const QStringList &entries)
{
    const QFileInfo info(path);
    if (!info.dir().exists())
        return failedSave(FileError::pathNotFound());
    if (info.exists() && !info.isFile())
        return failedSave(FileError::accessError());
    // Renaming over the file would replace even a read-only one, so the read-only mark (no write
    // bit at all) is honoured here, for root as well.
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.exists() && !(info.permissions() & anyWrite))
        return failedSave(FileError::permissionDenied());

    QSaveFile file(path);
    // Cleared right before the call, so that a code left by earlier work is not reported as the
    // reason for this failure. The same holds before write() and commit().
    FileError::clearSystemError();
    if (!file.open(QIODevice::WriteOnly))
        return failedSave(FileError::fromSystemError());
    const QByteArray bytes = format(entries);
    FileError::clearSystemError();
    if (file.write(bytes) != bytes.size()) {
        // Taken before cancelWriting(), whose own system calls could change the code.
        const FileError error = FileError::fromSystemError();
        file.cancelWriting();
        return failedSave(error);
    }
    FileError::clearSystemError();
    // Buffered data may reach the disk only here, so a full disk can show up now although write()
    // succeeded.
    if (!file.commit())
        return failedSave(FileError::fromSystemError());
    return {};
}

} // namespace config
