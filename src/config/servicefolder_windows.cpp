/*
 * Finds or creates the service's data folder, checks who owns it, and only then replaces its
 * access list. The three account identifiers are gathered before anything touches the disk, and
 * the same three serve both as the accepted owners and as the entries of the new list. Each step
 * that fails ends the run with an empty string, so a folder path comes back only after the list
 * has been set.
 */
#include "config/servicefolder_windows.h"

#include "config/apptitle.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include <QDir>

#include <memory>
#include <vector>

namespace config {

namespace {

// Lets unique_ptr release memory that the security calls allocate with LocalAlloc, on every return
// path.
struct LocalDeleter
{
    void operator()(void *memory) const { LocalFree(memory); }
};

// The empty string it returns lets a caller report and leave in one return statement; a null
// `error` just drops the text.
QString failed(DWORD code, const QString &what, QString *error)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, qt_error_string(int(code)));
    return {};
}

bool wellKnown(WELL_KNOWN_SID_TYPE type, std::vector<unsigned char> &buffer)
{
    // The buffer keeps the maximum size even for a shorter identifier; a SID carries its own
    // length, so the spare bytes at the end do no harm.
    DWORD size = SECURITY_MAX_SID_SIZE;
    buffer.resize(size);
    return CreateWellKnownSid(type, nullptr, buffer.data(), &size);
}

bool processUser(std::vector<unsigned char> &buffer)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only yields the size needed, and a
    // size left at 0 counts as a failed read below.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool read = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return false;
    const PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    // The SID lies inside `user`, which goes away on return, so its bytes are copied out for the
    // caller.
    buffer.assign(static_cast<unsigned char *>(sid), static_cast<unsigned char *>(sid) + GetLengthSid(sid));
    return true;
}

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("an unknown account");
    const std::unique_ptr<void, LocalDeleter> owned(text);
    return QString::fromWCharArray(text);
}

QString programData(QString *error)
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    const QString folder = SUCCEEDED(result) ? QString::fromWCharArray(path) : QString();
    // The shell requires this release whether or not the call succeeded, hence after the copy and
    // before the check.
    CoTaskMemFree(path);
    if (folder.isEmpty())
        return failed(DWORD(result), QStringLiteral("the ProgramData folder is unknown"), error);
    return QDir::fromNativeSeparators(folder);
}

} // namespace

QString prepareServiceFolder(QString *error)
{
    const QString base = programData(error);
    if (base.isEmpty())
        return {};
    const QString folder = base + u'/' + applicationTitle();
    const std::wstring name = QDir::toNativeSeparators(folder).toStdWString();

    // The three trustees: who may manage the machine, the system itself, and this service.
    std::vector<unsigned char> sids[3];
    if (!wellKnown(WinBuiltinAdministratorsSid, sids[0]) || !wellKnown(WinLocalSystemSid, sids[1]) ||
        !processUser(sids[2]))
        return failed(GetLastError(), QStringLiteral("the accounts of %1 are unknown").arg(folder), error);

    // A folder that is already there is no failure; the owner check below decides whether it may
    // be used.
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return failed(GetLastError(), QStringLiteral("%1 cannot be made").arg(folder), error);

    // `owner` will point into the `current` descriptor, so it is valid only while `ownedCurrent`
    // lives, including for the message with sidText().
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    DWORD code = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &current);
    if (code != ERROR_SUCCESS)
        return failed(code, QStringLiteral("the owner of %1 cannot be read").arg(folder), error);
    const std::unique_ptr<void, LocalDeleter> ownedCurrent(current);
    bool trusted = false;
    for (auto &sid : sids)
        trusted = trusted || EqualSid(owner, sid.data());
    if (!trusted) {
        if (error)
            *error = QStringLiteral("%1 belongs to another account (%2): remove it, or give it to the "
                                    "Administrators, before the service may use it")
                         .arg(QDir::toNativeSeparators(folder), sidText(owner));
        return {};
    }

    EXPLICIT_ACCESS_W access[3]{};
    for (int i = 0; i < 3; ++i) {
        access[i].grfAccessPermissions = FILE_ALL_ACCESS;
        access[i].grfAccessMode = SET_ACCESS;
        access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.TrusteeType = i == 0 ? TRUSTEE_IS_GROUP : TRUSTEE_IS_USER;
        // With TRUSTEE_IS_SID this field carries a SID pointer, not a name, so `sids` must stay
        // unchanged until the list is built.
        access[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
    }
    PACL list = nullptr;
    // No old list is passed in, so entries an existing folder had are not carried over.
    code = SetEntriesInAclW(3, access, nullptr, &list);
    if (code != ERROR_SUCCESS)
        return failed(code, QStringLiteral("the access list of %1 cannot be built").arg(folder), error);
    const std::unique_ptr<void, LocalDeleter> ownedList(list);
    code = SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, list, nullptr);
    if (code != ERROR_SUCCESS)
        return failed(code, QStringLiteral("the access list of %1 cannot be set").arg(folder), error);
    return folder;
}

} // namespace config
