#include "smc/SmcBackend.h"

#include "platform/Env.h"
#include "smc/AppleSmcDriver.h"
#include "smc/EmulatedSmc.h"
#include "smc/HwmonSmc.h"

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
    if (auto driver = AppleSmcDriver::open(folder))
        return driver;
    // Any other Linux machine: its hardware monitors, read only.
    return HwmonSmc::open(Env::nonEmpty("TIDELARK_HWMON_DIR").value_or("/sys/class/hwmon"));
}

void setFactory(Factory factory) { current() = factory ? std::move(factory) : Factory(openDefault); }

const Factory& factory() { return current(); }

}  // namespace SmcBackends
