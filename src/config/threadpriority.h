#pragma once

namespace config {

// Lowers the priority of the calling thread. For the agent's background threads (history,
// mail, metrics): each can take a burst of CPU after a big sweep, and on a busy machine the
// event loop that runs the sweeps and the window comes first. Each platform's file
// (threadpriority_<platform>.cpp) defines it.
void lowerCurrentThreadPriority();

} // namespace config
