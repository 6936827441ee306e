#pragma once

#include "notify/mailsequence.h"

#include <QList>

namespace notify {

// What one attempt at a message means for it.
enum class AttemptOutcome {
    Delivered, // sign on, compose, address and send succeeded (a failed sign off does not count:
               // the server has the message, sending it again would duplicate it)
    Transient, // worth trying again: no connection, a time-out, TLS, any other transport
               // failure, or a 4xx reply
    Permanent, // trying again gives the same answer: a 5xx reply, an address or header that
               // cannot be used, a server URL that cannot be used, a login never confirmed
};

// Whether the error number of a step is a cause of its own (not NotSignedOn or NotRun, which
// only follow an earlier failure) that will not go away by waiting.
bool isPermanentError(int number);

// The outcome of one attempt from the step errors mailsequence::sendMail returned for it. Only
// the causes count: any permanent cause makes the attempt permanent; failures that merely follow
// an earlier one (NotSignedOn, NotRun) and sign-off failures do not decide anything.
AttemptOutcome classifyAttempt(const QList<mailsequence::StepError> &errors);

} // namespace notify
