#pragma once

// Thread priorities differ by platform; each platform's file (metricsserver_<platform>.cpp)
// defines this.
namespace metrics::detail {

// Lowers the priority of the calling thread, the server thread: rendering a large table takes it
// some milliseconds of CPU, and on a busy machine the GUI thread and the sweep come first.
void lowerServerThreadPriority();

} // namespace metrics::detail
