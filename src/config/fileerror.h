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
    static FileError pathNotFound();     // 76
    static FileError permissionDenied(); // 70
    static FileError accessError();      // 75
    static FileError deviceIoError();    // 57
};

} // namespace config
