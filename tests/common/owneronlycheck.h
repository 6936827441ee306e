#pragma once

// What keeps a file or folder from being the test account's alone, as the system itself enforces
// it: empty when only that account may open it.
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <QDir>

#include <vector>
#endif

namespace owneronly {

#ifdef Q_OS_WIN

// Wine reads a file's access list back from its Linux mode, not as it was set (neither the entries
// nor their protection), and enforces nothing but that mode: there is nothing to check under it.
inline bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Windows: the access list must be protected from what the parent folders pass down, and every
// entry in it must allow (never deny or audit) the current user and nobody else.
inline QString problem(const QString &path, bool folder)
{
    if (underWine()) {
        qInfo("%s: not checked, wine keeps no access lists", qPrintable(path));
        return {};
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QStringLiteral("no process token");
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return QStringLiteral("no user in the process token");
    const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;

    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &list, nullptr, &descriptor);
    if (got != ERROR_SUCCESS)
        return QStringLiteral("access list unreadable (%1)").arg(got);
    QString found;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!list) {
        found = QStringLiteral("no access list: everyone may open it");
    } else if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
               !(control & SE_DACL_PROTECTED)) {
        found = QStringLiteral("the access list takes what the parent folders pass down");
    } else if (list->AceCount == 0) {
        found = QStringLiteral("the access list is empty: not even the owner may open it");
    } else {
        for (WORD i = 0; i < list->AceCount && found.isEmpty(); ++i) {
            void *entry = nullptr;
            if (!GetAce(list, i, &entry)) {
                found = QStringLiteral("entry %1 unreadable").arg(i);
                break;
            }
            const auto *header = static_cast<const ACE_HEADER *>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                found = QStringLiteral("entry %1 is of type %2").arg(i).arg(header->AceType);
                break;
            }
            const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            if (!EqualSid(const_cast<DWORD *>(&allowed->SidStart), user))
                found = QStringLiteral("entry %1 is for someone else").arg(i);
            else if (folder && !(header->AceFlags & OBJECT_INHERIT_ACE))
                found = QStringLiteral("entry %1 is not passed on to the files in the folder").arg(i);
        }
    }
    LocalFree(descriptor);
    return found;
}

#else

// Linux: no group or other permission bits; a folder keeps its owner's read, write and search.
inline QString problem(const QString &path, bool folder)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("missing");
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (info.permissions() & others)
        return QStringLiteral("mode %1").arg(int(info.permissions()), 0, 16);
    const QFileDevice::Permissions owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (folder && (info.permissions() & owner) != owner)
        return QStringLiteral("the owner cannot use the folder (mode %1)")
            .arg(int(info.permissions()), 0, 16);
    return {};
}

#endif

} // namespace owneronly
