/*
 * Builds the Windows counterpart, so callers see only EchoTransport.
 */
#include "probe/echotransportfactory.h"

#include "probe/icmphelperengine_windows.h"

namespace probe {

std::unique_ptr<EchoTransport> makeEchoTransport(int maxInFlight)
{
    IcmpHelperEngine::Options options;
    // Only the cap comes from the caller; other options keep their defaults.
    options.maxInFlight = maxInFlight;
    return std::make_unique<IcmpHelperEngine>(options);
}

} // namespace probe
