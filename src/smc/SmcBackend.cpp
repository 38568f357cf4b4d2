#include "smc/SmcBackend.h"

#include "platform/Env.h"
#include "smc/AppleSmcDriver.h"
#include "smc/EmulatedSmc.h"

namespace SmcBackends {

namespace {

Factory& current()
{
    static Factory factory = openDefault;
    return factory;
}

}  // namespace

std::unique_ptr<SmcBackend> openDefault()
{
    // Named emulator: it alone decides, so a test never falls through to real hardware.
    if (auto file = Env::nonEmpty("TIDELARK_SMC_EMULATOR"))
        return EmulatedSmc::open(*file);
    const std::string folder = Env::nonEmpty("TIDELARK_APPLESMC_DIR").value_or("/sys/devices/platform/applesmc.768");
    return AppleSmcDriver::open(folder);
}

void setFactory(Factory factory) { current() = factory ? std::move(factory) : Factory(openDefault); }

const Factory& factory() { return current(); }

}  // namespace SmcBackends
