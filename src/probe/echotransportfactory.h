#pragma once

#include "probe/echotransport.h"

#include <memory>

namespace probe {

// The platform's echo service for a sweep, its on-link echoes held to `maxInFlight` (the
// administrator's MaxEchoesInFlight) and to what the neighbour table allows.
std::unique_ptr<EchoTransport> makeEchoTransport(int maxInFlight);

} // namespace probe
