/*
 * Reads a secret from the file named after its key. The result starts as NotConfigured, turns to
 * Refused once something is found at the path, and becomes Found only after the last check, so an
 * early return carries the right kind.
 */
#include "config/credentialfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace config {

QString CredentialFiles::folderFromEnvironment()
{
    return qEnvironmentVariable("CREDENTIALS_DIRECTORY");
}

CredentialFiles::CredentialFiles(const QString &folder) : m_folder(folder) {}

CredentialFiles::Result CredentialFiles::read(const QString &key) const
{
    Result result;
    if (m_folder.isEmpty())
        return result;
    const QString path = QDir(m_folder).filePath(key);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one. The second test keeps such a link
    // from counting as absent; it is refused below.
    if (!info.exists() && !info.isSymLink())
        return result;

    result.kind = Result::Kind::Refused;
    auto refuse = [&](const QString &why) {
        result.problem = QStringLiteral("The credential file %1 is refused (%2); the %3 is taken as empty.")
                             .arg(path, why, key);
        return result;
    };
    if (!info.isFile())
        return refuse(QStringLiteral("not a regular file"));
    if (info.size() > MaxSize)
        return refuse(QStringLiteral("larger than %1 bytes").arg(MaxSize));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // The size may have changed since the check; never read more than the limit allows.
    QByteArray data = file.read(MaxSize + 1);
    if (data.size() > MaxSize)
        return refuse(QStringLiteral("larger than %1 bytes").arg(MaxSize));
    // "abc" with CR LF gives "abc"; of two line feeds only the last is removed.
    if (data.endsWith('\n')) {
        data.chop(1);
        if (data.endsWith('\r'))
            data.chop(1);
    }
    // This also catches a file holding just a line break.
    if (data.isEmpty())
        return refuse(QStringLiteral("empty"));
    result.kind = Result::Kind::Found;
    result.value = QString::fromUtf8(data);
    return result;
}

} // namespace config
