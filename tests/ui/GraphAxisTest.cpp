/*
 * Checks how an axis gets its ends from the values or from a fixed range, where its grid lines
 * fall, and how a value maps to a fraction of its length. A table of cases runs through make and
 * gridValues, while the two tests after it set the ends directly to reach equal, reversed and huge
 * ranges. Non-finite values are dropped by finite before make sees them.
 */
#include "ui/GraphAxis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Range = std::optional<std::pair<double, double>>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(GraphAxis, AutomaticAndFixedAxes)
{
    struct Case {
        std::vector<double> values;
        Range fixed;
        double minimum, maximum;
        std::vector<double> grid;
    };
    // The automatic rows that have values fit one pattern: 5 beyond the values, then out to a
    // multiple of ten. 45 and 70 give 40 and 80; 20 and 95 give 10 and 100. The grid starts at the
    // minimum and stops before passing the maximum: 10, 35, 60, 85, since 110 is beyond 100.
    const Case cases[] = {
        {{}, std::nullopt, 30, 80, {30, 40, 50, 60, 70, 80}},
        {{50}, std::nullopt, 40, 70, {40, 50, 60, 70}},          // widened to a span of 30
        {{45, 70}, std::nullopt, 40, 80, {40, 50, 60, 70, 80}},
        {{2, 9, 5}, std::nullopt, 0, 30, {0, 10, 20, 30}},       // -10 raised to 0
        {{20, 95}, std::nullopt, 10, 100, {10, 35, 60, 85}},     // span 90: step 25
        {{40, 105}, std::nullopt, 30, 110, {30, 50, 70, 90, 110}},  // span 80: step 20
        {{1, 2}, Range({0, 100}), 0, 100, {0, 25, 50, 75, 100}},
        {{1, 2}, Range({100, 0}), 100, 0, {}},                   // maximum below minimum: no grid
        {{}, Range({50, 50}), 50, 50, {50}},
        {{60}, Range({0, inf}), 50, 80, {50, 60, 70, 80}},       // a range that is no range: automatic
    };
    for (const auto& c : cases) {
        const GraphAxis axis = GraphAxis::make(c.values, c.fixed);
        EXPECT_EQ(axis.minimum, c.minimum) << c.values.size();
        EXPECT_EQ(axis.maximum, c.maximum) << c.values.size();
        EXPECT_EQ(axis.gridValues(), c.grid) << c.values.size();
    }
}

TEST(GraphAxis, PositionsNeverDivideByZero)
{
    // Equal ends leave no span to divide by, so 50 and 80 both land in the middle.
    const GraphAxis equal {50, 50};
    EXPECT_EQ(equal.fraction(50), 0.5);
    EXPECT_EQ(equal.fraction(80), 0.5);
    const GraphAxis normal {0, 100};
    EXPECT_EQ(normal.fraction(25), 0.25);
    const GraphAxis reversed {100, 0};
    // (25 - 100) / (0 - 100) = 0.75.
    EXPECT_EQ(reversed.fraction(25), 0.75);
    for (const GraphAxis& a : {equal, normal, reversed})
        EXPECT_TRUE(std::isfinite(a.fraction(42)));
}

TEST(GraphAxis, GridLoopEndsOnHugeRanges)
{
    const GraphAxis wide {0, 1e300};
    EXPECT_EQ(wide.gridValues().size(), static_cast<size_t>(GraphAxis::maxGridLines));
    // Where adding the step changes nothing, counting still ends the loop.
    const GraphAxis flat {1e300, 1e300 * 1.0000001};
    EXPECT_LE(flat.gridValues().size(), static_cast<size_t>(GraphAxis::maxGridLines));
}

TEST(GraphAxis, NonFiniteValuesAreLeftOut)
{
    EXPECT_EQ(GraphAxis::finite({nan, 45, inf, 70, -inf}), (std::vector<double> {45, 70}));
    const GraphAxis axis = GraphAxis::make(GraphAxis::finite({nan, 45, 70, inf}), std::nullopt);
    EXPECT_EQ(axis.minimum, 40);
    EXPECT_EQ(axis.maximum, 80);
}

}  // namespace
