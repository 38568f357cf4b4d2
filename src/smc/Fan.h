#pragma once

#include <cstdint>
#include <string>

// One fan as the fan service knows it. Its keys are "F" + index + "Mn" (minimum), "Mx" (maximum) and
// "Ac" (current speed).
struct Fan {
    int index = 0;
    double factoryMin = 0;   // RPM
    double max = 0;          // RPM, "Mx" when the fan was loaded
    std::string type;        // data type of the minimum key ("fpe2", "flt ")
    uint32_t size = 0;       // data size of the minimum key; every write of it uses this size
};
