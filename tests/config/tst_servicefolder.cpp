#include "config/servicefolder_windows.h"

#include <QDir>
#include <QFile>
#include <QTest>

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>

namespace {
// Wine reads an access list back from the Linux mode, not as it was set: nothing to check there.
bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::vector<unsigned char> wellKnown(WELL_KNOWN_SID_TYPE type)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<unsigned char> sid(size);
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        sid.clear();
    return sid;
}

std::vector<unsigned char> currentUser()
{
    HANDLE token = nullptr;
    std::vector<unsigned char> buffer;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return buffer;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    if (buffer.empty())
        return buffer;
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    return {static_cast<unsigned char *>(sid), static_cast<unsigned char *>(sid) + GetLengthSid(sid)};
}

// What is wrong with the access list of `path`: empty when it is protected and allows full control
// to exactly the Administrators, SYSTEM and the current user, passed on to what is made inside
// when `inherits`.
QString accessProblem(const QString &path, bool folder)
{
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("unreadable");
    QString problem;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const std::vector<unsigned char> expected[] = {wellKnown(WinBuiltinAdministratorsSid),
                                                   wellKnown(WinLocalSystemSid), currentUser()};
    bool seen[3] = {};
    if (!list)
        problem = QStringLiteral("no access list");
    else if (folder && !(control & SE_DACL_PROTECTED))
        problem = QStringLiteral("not protected from ProgramData's entries");
    for (WORD i = 0; list && problem.isEmpty() && i < list->AceCount; ++i) {
        void *entry = nullptr;
        GetAce(list, i, &entry);
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS)
            problem = QStringLiteral("entry %1 is not full control").arg(i);
        bool known = false;
        for (int k = 0; k < 3; ++k)
            if (EqualSid(const_cast<DWORD *>(&allowed->SidStart),
                         const_cast<unsigned char *>(expected[k].data()))) {
                known = true;
                seen[k] = true;
            }
        if (!known)
            problem = QStringLiteral("entry %1 is for another account").arg(i);
        if (folder && (allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) !=
                          (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
            problem = QStringLiteral("entry %1 is not passed on").arg(i);
    }
    if (problem.isEmpty() && !(seen[0] && seen[1] && seen[2]))
        problem = QStringLiteral("an account is missing");
    LocalFree(descriptor);
    return problem;
}
} // namespace

// The service's data folder in ProgramData: where it is, that it is made and made again without
// harm, and (where the system keeps access lists) who may open it and what is made in it.
class tst_ServiceFolder : public QObject
{
    Q_OBJECT
private slots:
    void madeInProgramData();
    void accessList();
};

void tst_ServiceFolder::madeInProgramData()
{
    QString error;
    const QString folder = config::prepareServiceFolder(&error);
    QVERIFY2(!folder.isEmpty(), qPrintable(error));
    QCOMPARE(QDir::cleanPath(folder).toLower(),
             QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData")) +
                             QStringLiteral("/TelvarDeviceMonitoring"))
                 .toLower());
    QVERIFY(QFileInfo(folder).isDir());
    // Each service start prepares it again: an existing folder of its own is taken as it is.
    const QString again = config::prepareServiceFolder(&error);
    QVERIFY2(again == folder, qPrintable(error));
}

void tst_ServiceFolder::accessList()
{
    if (underWine())
        QSKIP("wine keeps no access lists: the entries cannot be read back");
    QString error;
    const QString folder = config::prepareServiceFolder(&error);
    QVERIFY2(!folder.isEmpty(), qPrintable(error));
    const QString problem = accessProblem(folder, true);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // What the service writes there gets the same three accounts, passed on from the folder.
    QFile file(folder + QStringLiteral("/tst_servicefolder.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString fileProblem = accessProblem(file.fileName(), false);
    file.remove();
    QVERIFY2(fileProblem.isEmpty(), qPrintable(fileProblem));
}

QTEST_GUILESS_MAIN(tst_ServiceFolder)
#include "tst_servicefolder.moc"
