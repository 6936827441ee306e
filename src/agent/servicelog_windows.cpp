#include "agent/servicelog_windows.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
    const std::wstring name = native(path());
    // The same file for both streams, in append mode, so their lines interleave as they were
    // written; the writers flush each line.
    for (std::FILE *stream : {stdout, stderr}) {
        if (!_wfreopen(name.c_str(), L"a", stream)) {
            if (error)
                *error = QStringLiteral("%1 cannot be opened: %2")
                             .arg(QDir::toNativeSeparators(path()), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void ServiceLog::rotateIfFull()
{
    if (QFileInfo(path()).size() < m_limit)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    const bool redirected = m_check.isActive();
    // Windows renames no file that is open: the streams let go of it first.
    if (redirected) {
        _wfreopen(L"NUL", L"a", stdout);
        _wfreopen(L"NUL", L"a", stderr);
    }
    const std::wstring previous = native(m_folder + QStringLiteral("/agent.1.log"));
    const bool moved = MoveFileExW(native(path()).c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING);
    const DWORD code = moved ? ERROR_SUCCESS : GetLastError();
    if (redirected && redirect(nullptr) && !moved)
        std::fprintf(stderr, "The service log could not be renamed (%s); it grows on.\n",
                     qt_error_string(int(code)).toLocal8Bit().constData());
}

} // namespace agent
