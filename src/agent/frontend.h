#pragma once

#include <QString>

namespace config {
struct RecipientOutcome;
}

namespace agent {

// What the agent core asks of whoever presents it: the window or the headless service. The core
// never waits for an answer; each call returns at once.
class FrontEnd
{
public:
    virtual ~FrontEnd() = default;

    // An error the user must see (the window's error box queue; standard error without one).
    virtual void reportError(int number, const QString &text) = 0;
    // The recipient list was read at start-up: show its entries and what its outcome says.
    virtual void recipientsLoaded(const config::RecipientOutcome &outcome) = 0;
    // The remote commands that concern the presentation.
    virtual void showRequested() = 0;
    virtual void hideRequested() = 0;
    // Port 1004 is held by another process: another copy of the agent runs, this one must end.
    virtual void anotherCopyRunning(const QString &detail) = 0;
};

} // namespace agent
