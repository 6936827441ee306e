#include "agent/servicelog_windows.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace agent {

namespace {
constexpr int CheckIntervalMs = 60 * 1000;

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

ServiceLog::ServiceLog(const QString &folder, qint64 limit, QObject *parent)
    : QObject(parent), m_folder(folder), m_limit(limit)
{
    m_check.setInterval(CheckIntervalMs);
    connect(&m_check, &QTimer::timeout, this, &ServiceLog::rotateIfFull);
}

QString ServiceLog::path() const
{
    return m_folder + QStringLiteral("/agent.log");
}

bool ServiceLog::open(QString *error)
{
    rotateIfFull();
    if (!redirect(error))
        return false;
    m_check.start();
    return true;
}

bool ServiceLog::redirect(QString *error)
{
    // A service's process starts without standard handles, so its C streams have no file to
    // reopen: the log becomes their descriptors 1 and 2 instead. Shared for renaming, so that the
    // rotation can move it aside while it is open.
    const HANDLE file = CreateFileW(native(path()).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error)
            *error = QStringLiteral("%1 cannot be opened: %2")
                         .arg(QDir::toNativeSeparators(path()), qt_error_string(int(GetLastError())));
        return false;
    }
    const int descriptor = _open_osfhandle(intptr_t(file), _O_APPEND | _O_WRONLY);
    if (descriptor < 0) {
        CloseHandle(file);
        if (error)
            *error =
                QStringLiteral("%1 cannot be opened: no descriptor").arg(QDir::toNativeSeparators(path()));
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const bool both = _dup2(descriptor, 1) == 0 && _dup2(descriptor, 2) == 0;
    _close(descriptor);
    if (!both) {
        if (error)
            *error =
                QStringLiteral("%1 cannot take the standard output").arg(QDir::toNativeSeparators(path()));
        return false;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, HANDLE(_get_osfhandle(1)));
    SetStdHandle(STD_ERROR_HANDLE, HANDLE(_get_osfhandle(2)));
    // Without standard handles at start-up, the C library may have bound the streams to no
    // descriptor at all (-2, wine's does), and then never writes them; they take 1 and 2 now.
    if (_fileno(stdout) < 0)
        stdout->_file = 1;
    if (_fileno(stderr) < 0)
        stderr->_file = 2;
    std::clearerr(stdout);
    std::clearerr(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void ServiceLog::rotateIfFull()
{
    if (QFileInfo(path()).size() < m_limit)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    const std::wstring previous = native(m_folder + QStringLiteral("/agent.1.log"));
    if (!MoveFileExW(native(path()).c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::fprintf(stderr, "The service log could not be renamed (%s); it grows on.\n",
                     qt_error_string(int(GetLastError())).toLocal8Bit().constData());
        return;
    }
    QString problem;
    if (m_check.isActive() && !redirect(&problem))
        std::fprintf(stderr, "%s; the log goes on in agent.1.log.\n", problem.toLocal8Bit().constData());
}

} // namespace agent
