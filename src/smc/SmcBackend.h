#pragma once

#include "smc/Smc.h"

#include <functional>
#include <memory>

// What answers the structure call below `smc_call`: the emulated SMC file, Linux's applesmc driver, or
// nothing. A backend is chosen once, when the connection opens.
class SmcBackend {
public:
    virtual ~SmcBackend() = default;

    // One structure call. Answers 0 when the call itself went through (the output's result byte then
    // says whether the SMC accepted the command), any other value when it failed.
    virtual int call(const SmcRecord& input, SmcRecord& output) = 0;

    // Whether a write of some fan's minimum speed ("F<i>Mn") would be carried out: the applesmc driver's
    // fan<i+1>_min files, the emulated SMC's keys its flags let change, never the hardware monitors.
    virtual bool writesFanMinimum() { return false; }
};

// The value a backend answers for a call that failed below the SMC (an I/O error).
inline constexpr int kSmcCallFailed = 0x2bc;

namespace SmcBackends {

using Factory = std::function<std::unique_ptr<SmcBackend>()>;

// The backend this machine offers, or none: the emulated SMC when TIDELARK_SMC_EMULATOR names a file,
// else the applesmc driver when its folder exists (TIDELARK_APPLESMC_DIR, default
// /sys/devices/platform/applesmc.768), else the kernel's hardware monitors read only (TIDELARK_HWMON_DIR,
// default /sys/class/hwmon), else none.
std::unique_ptr<SmcBackend> openDefault();

// Replaces the way the connection finds its backend (an empty factory restores the default). For
// programs that drive the functions against a backend of their own.
void setFactory(Factory factory);

// The factory in force.
const Factory& factory();

}  // namespace SmcBackends
