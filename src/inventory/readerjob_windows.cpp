/*
 * Creates one job object with its limits in the constructor and assigns processes to it in add().
 * A setup failure stays silent until add(), which then refuses with a fixed text. Closing the
 * handle in the destructor ends the processes still in the job.
 */
#include "inventory/readerjob.h"

#include "inventory/readerlimits.h"

#include <windows.h>

namespace inventory {

namespace {
QString lastError()
{
    return qt_error_string(int(GetLastError()));
}
} // namespace

ReaderJob::ReaderJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
        JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    // User-mode CPU time, in units of 100 ns.
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        LONGLONG(readerlimits::CpuSeconds) * 10'000'000;
    limits.ProcessMemoryLimit = SIZE_T(readerlimits::MemoryBytes);
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return;
    }
    // Stored only once the limits are set, so a non-null handle means a limited job.
    m_handle = job;
}

ReaderJob::~ReaderJob()
{
    if (m_handle)
        CloseHandle(m_handle);
}

bool ReaderJob::add(qint64 processId, QString *error)
{
    if (!m_handle) {
        *error = QStringLiteral("no job object for its limits");
        return false;
    }
    // AssignProcessToJobObject() requires both of these rights.
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(processId));
    if (!process) {
        *error = lastError();
        return false;
    }
    const bool added = AssignProcessToJobObject(HANDLE(m_handle), process);
    // Read before CloseHandle(), which may overwrite the thread's last error.
    if (!added)
        *error = lastError();
    CloseHandle(process);
    return added;
}

} // namespace inventory
