#pragma once

#include "smc/Fan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Fan speeds in RPM to and from SMC value bytes. Types are compared exactly, trailing space included.
namespace Codec {

// The bytes for a speed: "fpe2" two bytes, high first, of rpm × 4 rounded half away from zero and
// clamped to 0...65535; "flt " a little-endian 32-bit float. None for any other type, and for a speed
// that is not a number (it has no bytes a fan could be given).
std::optional<std::vector<uint8_t>> encode(const std::string& type, double rpm);

// The speed held in value bytes; none for another type or too few bytes. Bytes beyond those needed are
// ignored. A "flt " value may be NaN or infinite: callers check before using it as a whole number.
std::optional<double> decode(const std::string& type, const std::vector<uint8_t>& bytes);

// min(max(rpm, factoryMin), max): the maximum wins when the factory minimum lies above it.
double clamp(double rpm, const Fan& fan);

}  // namespace Codec
