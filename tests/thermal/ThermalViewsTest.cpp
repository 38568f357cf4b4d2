// What the header's CPU pill shows for a temperature sample.

#include "app/RootViewController.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuPill, TextAndColourFollowTheCpuValue)
{
    struct Case {
        std::optional<double> cpu;
        std::string text;
        SystemColor color;
    };
    const Case cases[] = {
        {std::nullopt, "CPU —", SystemColor::gray},
        {71.6, "CPU 72 °C", SystemColor::yellow},
        {59.4, "CPU 59 °C", SystemColor::green},
        {59.6, "CPU 60 °C", SystemColor::green},  // the colour goes by the value, not the text
        {94.9, "CPU 95 °C", SystemColor::orange},
        {102, "CPU 102 °C", SystemColor::red},
    };
    for (const Case& c : cases) {
        const auto [text, color] = RootViewController::cpuPill(c.cpu);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(color, c.color) << c.text;
    }
}

}  // namespace
