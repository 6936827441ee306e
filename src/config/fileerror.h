#pragma once

#include <QString>

namespace config {

// A file failure as the user sees it: a classic run-time error number with its text.
struct FileError
{
    int number = 0;
    QString description;

    // Maps an operating system error code (errno) to the error the user is shown; codes
    // without a closer match give 75 "Path/File access error".
    static FileError fromErrno(int code);
    // The same for a Windows system error code (GetLastError()).
    static FileError fromWindowsError(unsigned long code);
    // The error of the system call that just failed under a Qt file call, which keeps no code of
    // its own: errno on Linux, GetLastError() on Windows. clearSystemError() goes right before
    // the call, so that a failure that set no code reads as 75.
    static void clearSystemError();
    static FileError fromSystemError();
    static FileError pathNotFound();     // 76
    static FileError permissionDenied(); // 70
    static FileError accessError();      // 75
    static FileError deviceIoError();    // 57
};

} // namespace config
