/*
 * Builds the Linux echo engine behind the platform-neutral factory; the caller must still open()
 * it.
 */
#include "probe/echotransportfactory.h"

#include "probe/icmpechoengine_linux.h"

namespace probe {

std::unique_ptr<EchoTransport> makeEchoTransport(int maxInFlight)
{
    IcmpEchoEngine::Options options;
    options.maxInFlight = maxInFlight;
    // No parent is passed, so the returned pointer alone owns the engine.
    return std::make_unique<IcmpEchoEngine>(options);
}

} // namespace probe
