#pragma once

#include "smc/SmcBackend.h"

#include <memory>
#include <string>

// The kernel's hardware monitors (/sys/class/hwmon) as a read-only SMC, for Linux machines that are not
// Macs. Each temperature input becomes a "flt " key (°C) whose name carries the meaning the SMC's own
// keys have: CPU cores TC<n>C, the CPU package or die TC<n>D, AMD's control temperature TCXC, a CPU
// thermal zone TC0P, the chipset TPCD, GPUs TG<n>D, NVMe drives TH<n>V/a/b/c, other drives TH<n>P,
// Wi-Fi TW0P, batteries TB<n>T, anything else Tz<nn> ("Sensor" among the other sensors). Fan inputs
// become F<i>Ac ("fpe2") with "FNum". No fan minimum keys are offered and nothing can be written, so no
// fan control is offered on such a machine. Values are read at each call.
namespace HwmonSmc {

// The backend over a folder of hwmon devices; none when it does not exist or offers no key.
std::unique_ptr<SmcBackend> open(const std::string& folder);

}  // namespace HwmonSmc
