/*
 * Sorts the step errors of one attempt: sign-off errors are skipped, the first permanent one
 * decides at once, and a list with no errors left counts as delivered.
 */
#include "notify/attemptoutcome.h"

namespace notify {

bool isPermanentError(int number)
{
    using namespace mailsequence;
    // A 550 reply is permanent, while 421 lies outside the range.
    if (number >= 500 && number <= 599)
        return true;
    return number == InvalidConfiguration || number == InvalidHeader || number == InvalidRecipient ||
           number == LoginNotPerformed;
}

AttemptOutcome classifyAttempt(const QList<mailsequence::StepError> &errors)
{
    using namespace mailsequence;
    bool failed = false;
    for (const StepError &error : errors) {
        if (error.step == Step::SignOff)
            continue;
        failed = true;
        if (isPermanentError(error.number))
            return AttemptOutcome::Permanent;
    }
    return failed ? AttemptOutcome::Transient : AttemptOutcome::Delivered;
}

} // namespace notify
