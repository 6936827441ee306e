#include "config/owneronly.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <QDir>

#include <memory>
#include <vector>

namespace config {

namespace {

struct LocalDeleter
{
    void operator()(void *memory) const { LocalFree(memory); }
};

// The current user's security identifier, held in `buffer`; nullptr (with the system's error)
// when the process token cannot be read.
PSID currentUser(std::vector<unsigned char> &buffer, DWORD &error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return nullptr;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    error = read ? ERROR_SUCCESS : GetLastError();
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid : nullptr;
}

bool failed(DWORD code, const QString &what, QString *error)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, qt_error_string(int(code)));
    return false;
}

} // namespace

bool restrictToOwner(const QString &path, bool folder, QString *error)
{
    std::vector<unsigned char> buffer;
    DWORD code = ERROR_SUCCESS;
    const PSID user = currentUser(buffer, code);
    if (!user)
        return failed(code, QStringLiteral("the current user is unknown"), error);

    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = folder ? DWORD(SUB_CONTAINERS_AND_OBJECTS_INHERIT) : DWORD(NO_INHERITANCE);
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user);
    PACL list = nullptr;
    code = SetEntriesInAclW(1, &access, nullptr, &list);
    if (code != ERROR_SUCCESS)
        return failed(code, QStringLiteral("the access list cannot be built"), error);
    const std::unique_ptr<void, LocalDeleter> owned(list);

    // Protected: the entries the parent folders pass down (the Users group's, say) no longer apply.
    // Set as a whole descriptor, so that the protection travels in its control bits.
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return failed(GetLastError(), QStringLiteral("the access list cannot be built"), error);
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (!SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          &descriptor))
        return failed(GetLastError(), QStringLiteral("the access list cannot be set"), error);
    return true;
}

} // namespace config
