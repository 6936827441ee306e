/*
 * Turns a history problem into the number and text shown to the user. Both entry points take the
 * number from numberOf() and build the text from a cause, an optional detail and a closing
 * sentence. The exception is a damaged file that was replaced: its text says that a new history
 * was started instead of that monitoring goes on without one.
 */
#include "history/problemreport.h"

#include "config/errornumbers.h"

namespace history {

namespace {

QString withoutHistory()
{
    // Starts with a space because it is appended straight after the full stop that detail()
    // supplies.
    return QStringLiteral(" Monitoring goes on without history.");
}

QString cause(OpenResult::Problem problem, const QString &path)
{
    switch (problem) {
    case OpenResult::Damaged:
        return QStringLiteral("The history file '%1' is damaged").arg(path);
    case OpenResult::Locked:
        return QStringLiteral("The history file '%1' is locked by another program").arg(path);
    case OpenResult::Unwritable:
        return QStringLiteral("The history file '%1' cannot be written").arg(path);
    case OpenResult::DiskFull:
        return QStringLiteral("The disk of the history file '%1' is full").arg(path);
    case OpenResult::TooNew:
        return QStringLiteral(
                   "The history file '%1' was made by a newer version of the agent and is left as it is")
            .arg(path);
    // Listed without a default label, so that a compiler can warn when a new Problem value is not
    // handled here.
    case OpenResult::None:
    case OpenResult::Other:
        break;
    }
    return QStringLiteral("The history file '%1' cannot be used").arg(path);
}

// Ends the sentence that cause() began, with or without a message: "disk I/O error" gives " (disk
// I/O error).", an empty message just ".".
QString detail(const QString &message)
{
    return message.isEmpty() ? QStringLiteral(".") : QStringLiteral(" (%1).").arg(message);
}

} // namespace

int ProblemReport::numberOf(OpenResult::Problem problem)
{
    switch (problem) {
    case OpenResult::Damaged:
        return config::errors::HistoryDamaged;
    case OpenResult::Locked:
        return config::errors::HistoryLocked;
    case OpenResult::Unwritable:
        return config::errors::HistoryNotWritable;
    case OpenResult::DiskFull:
        return config::errors::HistoryDiskFull;
    case OpenResult::TooNew:
        return config::errors::HistoryTooNew;
    // None has no number of its own and gets the general one; afterOpen() returns before it comes
    // to that.
    case OpenResult::None:
    case OpenResult::Other:
        break;
    }
    return config::errors::HistoryOtherFailure;
}

ProblemReport ProblemReport::afterOpen(const OpenResult &result, const QString &path)
{
    // The empty report has number 0 and no text.
    if (result.problem == OpenResult::None)
        return {};
    ProblemReport report;
    report.number = numberOf(result.problem);
    if (result.ok && result.problem == OpenResult::Damaged) {
        // No full stop follows %2, as detail() brings it. All three values go in with one arg()
        // call, so a "%1" inside a path or message is not taken for a placeholder.
        report.text =
            QStringLiteral("The history file '%1' was damaged%2 It was moved to '%3' and a new history "
                           "was started.")
                .arg(path, detail(result.message), result.movedAsidePath);
        return report;
    }
    report.text = cause(result.problem, path) + detail(result.message) + withoutHistory();
    // Reached when the damaged file was moved but the open still failed, so the user learns where
    // the old data is.
    if (!result.movedAsidePath.isEmpty())
        report.text += QStringLiteral(" The damaged file was moved to '%1'.").arg(result.movedAsidePath);
    return report;
}

ProblemReport ProblemReport::afterWrite(OpenResult::Problem problem, const QString &message,
                                        const QString &path)
{
    return {numberOf(problem), cause(problem, path) + detail(message) + withoutHistory()};
}

} // namespace history
