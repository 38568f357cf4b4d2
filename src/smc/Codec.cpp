/*
 * Converts fan speeds between RPM and value bytes, and bounds a wanted speed by a fan's limits.
 * The functions share no state; encode and decode report failure by an empty result.
 */
#include "smc/Codec.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace Codec {

std::optional<std::vector<uint8_t>> encode(const std::string& type, double rpm)
{
    if (type != "fpe2" && type != "flt ")
        return std::nullopt;
    if (std::isnan(rpm))
        return std::nullopt;
    if (type == "fpe2") {
        // Clamped as a double first, so the conversion to an integer is always in range.
        const double scaled = std::round(rpm * 4);
        const double bounded = scaled < 0 ? 0 : (scaled > 65535 ? 65535 : scaled);
        const auto n = static_cast<uint16_t>(bounded);
        // 1200 RPM becomes 4800, which is 0x12c0, so the bytes are 12 c0.
        return std::vector<uint8_t> {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xff)};
    }
    float f;
    // Converting a double outside float's range is undefined in C++, so such speeds are turned
    // into infinities explicitly.
    if (rpm > FLT_MAX)
        f = INFINITY;
    else if (rpm < -FLT_MAX)
        f = -INFINITY;
    else
        f = static_cast<float>(rpm);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // Shifting the bits out fixes the low byte first, whatever the host's byte order.
    return std::vector<uint8_t> {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                 static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

std::optional<double> decode(const std::string& type, const std::vector<uint8_t>& bytes)
{
    if (type == "fpe2") {
        if (bytes.size() < 2)
            return std::nullopt;
        return (bytes[0] * 256.0 + bytes[1]) * 0.25;
    }
    if (type == "flt ") {
        if (bytes.size() < 4)
            return std::nullopt;
        // Each byte is widened before the shift; as a plain int, a high byte shifted by 24 could
        // run into the sign bit.
        const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
                            | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return static_cast<double>(f);
    }
    return std::nullopt;
}

double clamp(double rpm, const Fan& fan)
{
    // Starting from the minimum means a NaN speed, which fails the comparison below, ends up there
    // too.
    double target = fan.factoryMin;
    if (rpm >= fan.factoryMin)
        target = rpm;
    if (fan.max < target)
        target = fan.max;
    return target;
}

}  // namespace Codec
