#pragma once

#include "smc/SmcBackend.h"

#include <memory>
#include <string>

// Linux's applesmc driver as an SMC backend. The key table comes from the driver's key_count and
// key_at_index files where they can be read; otherwise it is made up from the files the driver exports:
// "#KEY", "FNum", F<i>Ac/Mn/Mx ("fpe2", from fan<i+1>_input/min/max) and one "sp78" key per
// temp<N>_label (the label names the key, temp<N>_input gives millidegrees). Values are read at each
// call. Only "F<i>Mn" can be written, into fan<i+1>_min.
namespace AppleSmcDriver {

// The backend over the driver's folder; none when the folder does not exist or offers no key.
std::unique_ptr<SmcBackend> open(const std::string& folder);

}  // namespace AppleSmcDriver
