#pragma once

#include "history/historytypes.h"

namespace history {

// A history problem as the user sees it in the error box: a number and a text.
//   3049  damaged file      3050  locked by another program   3343  made by a newer agent
//     70  not writable        61  disk full                      75  any other failure
struct ProblemReport
{
    int number = 0;
    QString text;

    // After open(): what happened to the file and whether the agent goes on with or without history.
    static ProblemReport afterOpen(const OpenResult &result, const QString &path);
    // After a write that failed: the history stops for this run.
    static ProblemReport afterWrite(OpenResult::Problem problem, const QString &message, const QString &path);
    static int numberOf(OpenResult::Problem problem);
};

} // namespace history
