/*
 * Tells who is at the other end of a named pipe and whether they may use it. peerIdentity() goes
 * from the pipe to the client's process, its token and the token's SID, kept as text.
 * peerAllowed() first compares SIDs, then looks for group membership by name, so here peer.user
 * takes part in the decision too. Memory that Windows allocates is copied into Qt types and then
 * released with the function its API requires.
 */
#include "agent/peercredentials.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace agent {

namespace {

// unique_ptr does not call this for a null handle, so a failed OpenProcess, which returns null,
// needs no special case.
struct HandleCloser
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The well-known accounts that are the system itself: LocalSystem and the local Administrators.
constexpr const wchar_t *SystemSid = L"S-1-5-18";
constexpr const wchar_t *AdministratorsSid = L"S-1-5-32-544";

// Empty when the SID cannot be converted; callers take that as no identity.
QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

struct AccountName
{
    QString domain;
    QString name;
};

std::optional<AccountName> accountName(PSID sid)
{
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use{};
    // Called without buffers only to learn the lengths, terminators included; this call is
    // expected to fail. A SID that no account answers to leaves nameLength at 0.
    LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    if (nameLength == 0)
        return std::nullopt;
    std::vector<wchar_t> name(nameLength);
    // One character more than asked for, so that data() is a terminated string even when the
    // domain length is 0.
    std::vector<wchar_t> domain(domainLength + 1);
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use))
        return std::nullopt;
    return AccountName{QString::fromWCharArray(domain.data()), QString::fromWCharArray(name.data())};
}

// The account a token belongs to, as the SID's text.
QString tokenAccount(HANDLE token)
{
    DWORD size = 0;
    // The first call only asks for the size, which exceeds sizeof(TOKEN_USER) because the SID
    // itself lies behind the structure.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    // User.Sid points into buffer, so it is turned into text before the buffer goes.
    return sidText(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
}

// The name of the account or group whose SID is given as text, without its domain.
QString nameOfSid(const wchar_t *text)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid))
        return {};
    const std::optional<AccountName> found = accountName(sid);
    LocalFree(sid);
    return found ? found->name : QString();
}

// The local groups the account belongs to, directly or through a group it is a member of.
QStringList localGroups(const QString &user)
{
    LOCALGROUP_USERS_INFO_0 *groups = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    const std::wstring name = user.toStdWString();
    const NET_API_STATUS status =
        NetUserGetLocalGroups(nullptr, name.c_str(), 0, LG_INCLUDE_INDIRECT,
                              reinterpret_cast<BYTE **>(&groups), MAX_PREFERRED_LENGTH, &read, &total);
    QStringList names;
    // A failed query leaves the list empty, so membership can then admit nobody.
    if (status == NERR_Success) {
        for (DWORD i = 0; i < read; ++i)
            names << QString::fromWCharArray(groups[i].lgrui0_name);
    }
    // Windows allocates this array, and it is released whatever the status was.
    if (groups)
        NetApiBufferFree(groups);
    return names;
}

} // namespace

std::optional<PeerIdentity> peerIdentity(qintptr descriptor)
{
    // The pipe's client process, then the account its token runs as. The client is connected and
    // waits for its answer, so its process id still names it.
    ULONG processId = 0;
    if (!GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(descriptor), &processId))
        return std::nullopt;
    // The limited query right is enough for OpenProcessToken and is granted in more cases than the
    // full one.
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE token = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &token))
        return std::nullopt;
    // Takes ownership at once, so that the early return below closes the token as well.
    const Handle owner(token);
    PeerIdentity peer;
    peer.account = tokenAccount(token);
    if (peer.account.isEmpty())
        return std::nullopt;
    PSID sid = nullptr;
    const std::wstring text = peer.account.toStdWString();
    std::optional<AccountName> name;
    if (ConvertStringSidToSidW(text.c_str(), &sid)) {
        name = accountName(sid);
        LocalFree(sid);
    }
    // Domain OFFICE and name anna give OFFICE\anna, an empty domain gives anna, and a SID without
    // a name stands for itself. localGroups() looks the account up by this text, and the domain
    // tells apart accounts of the same name.
    peer.user = !name                    ? peer.account
                : name->domain.isEmpty() ? name->name
                                         : name->domain + u'\\' + name->name;
    return peer;
}

bool peerAllowed(const PeerIdentity &peer, const QString &group)
{
    // ownAccount() is empty when it fails, so an empty peer account would otherwise compare equal
    // to it.
    if (peer.account.isEmpty())
        return false;
    if (peer.account == ownAccount() || peer.account == QString::fromWCharArray(SystemSid))
        return true;
    const QStringList groups = localGroups(peer.user);
    // The group's name depends on the language of Windows, so it is looked up from the fixed SID.
    // nameOfSid() drops the domain because localGroups() returns bare names.
    const QString administrators = nameOfSid(AdministratorsSid);
    return (!administrators.isEmpty() && groups.contains(administrators, Qt::CaseInsensitive)) ||
           (!group.isEmpty() && groups.contains(group, Qt::CaseInsensitive));
}

QString fileGroup(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PSID group = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, &group,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    // group points into descriptor, so the name is read before the descriptor is freed; it is null
    // when the file names no primary group.
    const std::optional<AccountName> name = group ? accountName(group) : std::nullopt;
    LocalFree(descriptor);
    return name ? name->name : QString();
}

QString ownUserName()
{
    // UNLEN does not count the terminator.
    std::vector<wchar_t> name(UNLEN + 1);
    DWORD length = DWORD(name.size());
    // Falls back to the SID's text. The name has no domain, unlike the one peerIdentity() builds.
    if (!GetUserNameW(name.data(), &length))
        return ownAccount();
    return QString::fromWCharArray(name.data());
}

QString ownAccount()
{
    HANDLE token = nullptr;
    // GetCurrentProcess() returns a pseudo handle that needs no closing; only the token does.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const Handle owner(token);
    return tokenAccount(token);
}

} // namespace agent
