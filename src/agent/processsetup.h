#pragma once

namespace agent {

// What the platform needs before anything else runs in one of the agent's programs.
void prepareProcess();

} // namespace agent
