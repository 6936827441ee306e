/*
 * Checks that a database file can be used and remembers its path. Opening goes from the path to
 * the file's size and header and then to the password, stopping at the first failure. No file
 * handle is kept: the QFile is local and closes when the checks end.
 */
#include "connection.h"

#include "databaseerrors.h"
#include "jetdatabaseheader.h"

#include <QFile>
#include <QFileInfo>

namespace inventory {

namespace {

constexpr qint64 PageSize = 4096;

} // namespace

void Connection::close()
{
    m_open = false;
    m_dataSource.clear();
}

DatabaseResult Connection::open(const QString &path, const QString &password)
{
    close();
    m_dataSource = path;
    // A lambda, so that each early return still passes through the code below that sets or clears
    // the state.
    const DatabaseResult result = [&]() -> DatabaseResult {
        const QFileInfo info(m_dataSource);
        if (m_dataSource.isEmpty() || !info.exists() || info.isDir())
            return DatabaseResult::failure(errors::Unspecified, errors::couldNotFindFile(m_dataSource));
        QFile file(m_dataSource);
        if (!file.open(QIODevice::ReadOnly))
            return DatabaseResult::failure(errors::Unspecified, errors::cannotOpenFile(m_dataSource));
        const QByteArray start = file.read(PageSize);
        JetDatabaseHeader header;
        // The file must hold at least three pages, 12288 bytes, and its first page must decode.
        if (file.size() < 3 * PageSize || !header.decode(start))
            return DatabaseResult::failure(errors::Unspecified, errors::unrecognizedFormat(m_dataSource));
        if (!header.acceptsPassword(password))
            return DatabaseResult::failure(errors::NotValidPassword, errors::notValidPassword());
        return DatabaseResult::success();
    }();
    if (result.ok)
        m_open = true;
    else
        m_dataSource.clear();
    return result;
}

} // namespace inventory
