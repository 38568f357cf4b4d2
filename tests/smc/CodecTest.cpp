/*
 * Checks the conversion between RPM and the bytes of a fan key, and the limits put on a requested
 * speed, with tables of inputs and exact results. An empty optional stands for a type or value
 * that cannot be converted.
 */
#include "smc/Codec.h"

#include <gtest/gtest.h>

#include <cmath>

using Bytes = std::vector<uint8_t>;

TEST(Codec, Encode)
{
    struct Case {
        const char* type;
        double rpm;
        std::optional<Bytes> bytes;
    };
    // fpe2 is RPM * 4, high byte first: 1200 gives 4800, or 0x12c0. Results outside 16 bits stop
    // at the ends, so 20000 (80000) becomes 0xffff, while NaN has no nearest value and is refused.
    // A float too large becomes infinity. Type names must match exactly, with case and trailing
    // space.
    const Case cases[] = {
        {"fpe2", 1200, Bytes {0x12, 0xc0}},
        {"fpe2", 6500, Bytes {0x65, 0x90}},
        {"fpe2", 1200.125, Bytes {0x12, 0xc1}},  // 4800.5 rounds away from zero
        {"fpe2", 20000, Bytes {0xff, 0xff}},
        {"fpe2", -10, Bytes {0x00, 0x00}},
        {"fpe2", INFINITY, Bytes {0xff, 0xff}},
        {"fpe2", -INFINITY, Bytes {0x00, 0x00}},
        {"fpe2", 1e300, Bytes {0xff, 0xff}},
        {"fpe2", NAN, std::nullopt},
        {"flt ", 3200, Bytes {0x00, 0x00, 0x48, 0x45}},
        {"flt ", 1e300, Bytes {0x00, 0x00, 0x80, 0x7f}},
        {"flt ", NAN, std::nullopt},
        {"FPE2", 1200, std::nullopt},
        {"flt", 1200, std::nullopt},
        {"ui8 ", 1000, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Codec::encode(c.type, c.rpm), c.bytes) << c.type << " " << c.rpm;
}

TEST(Codec, Decode)
{
    struct Case {
        const char* type;
        Bytes bytes;
        std::optional<double> rpm;
    };
    // Bytes beyond the type's size are ignored, too few give no value. 0x12b0 is 4784, and 4784 /
    // 4 = 1196.
    const Case cases[] = {
        {"fpe2", {0x12, 0xb0}, 1196},
        {"fpe2", {0x12, 0xb0, 0x99}, 1196},
        {"fpe2", {0x12}, std::nullopt},
        {"flt ", {0x00, 0x00, 0x48, 0x45, 0x01}, 3200},
        {"flt ", {0x00, 0x00, 0x48}, std::nullopt},
        {"sp78", {0x3c, 0x00}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Codec::decode(c.type, c.bytes), c.rpm) << c.type;
}

TEST(Codec, ClampKeepsTheFactoryMinimumAndTheMaximum)
{
    const Fan fan {0, 1200, 6000, "fpe2", 2};
    EXPECT_EQ(Codec::clamp(800, fan), 1200);
    EXPECT_EQ(Codec::clamp(0, fan), 1200);
    EXPECT_EQ(Codec::clamp(3000, fan), 3000);
    EXPECT_EQ(Codec::clamp(9000, fan), 6000);
    EXPECT_EQ(Codec::clamp(NAN, fan), 1200);
    // With the minimum above the maximum, the maximum wins: 0 is raised to 2000 and then cut to
    // 1800.
    const Fan inverted {0, 2000, 1800, "fpe2", 2};
    for (double rpm : {0.0, 1900.0, 2500.0})
        EXPECT_EQ(Codec::clamp(rpm, inverted), 1800) << rpm;
}
