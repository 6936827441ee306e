#include "inventory/databasefileidentity.h"

#include <windows.h>

namespace inventory {

namespace {

// FILETIME counts 100 ns from 1601; the identity counts nanoseconds from 1970.
constexpr qint64 EpochOffset100Ns = 116444736000000000LL;

qint64 nanoseconds(quint64 ticks)
{
    return (qint64(ticks) - EpochOffset100Ns) * 100;
}

quint64 ticksOf(const FILETIME &time)
{
    return quint64(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

} // namespace

std::optional<DatabaseFileIdentity> DatabaseFileIdentity::of(const QString &path)
{
    // Shared for everything: the program that edits the database keeps it open and may replace
    // it meanwhile.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool known = GetFileInformationByHandle(handle, &info) &&
                       GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    DatabaseFileIdentity identity;
    // The volume and the file's index on it stand for device and inode.
    identity.m_device = info.dwVolumeSerialNumber;
    identity.m_inode = quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.m_size = qint64(quint64(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    identity.m_modifiedNs = nanoseconds(ticksOf(info.ftLastWriteTime));
    // ChangeTime moves with attribute and security changes too, as ctime does.
    identity.m_changedNs = nanoseconds(quint64(basic.ChangeTime.QuadPart));
    return identity;
}

} // namespace inventory
