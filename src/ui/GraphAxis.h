#pragma once

#include <optional>
#include <utility>
#include <vector>

// The value axis of the history graph and where values and grid lines fall on it. No drawing here:
// the graph view asks these numbers and draws.
struct GraphAxis {
    double minimum = 0;
    double maximum = 0;

    // Grid lines never exceed this count, so a huge range cannot keep the drawing busy.
    static constexpr int maxGridLines = 100;

    // The fixed range when both ends are finite, otherwise the automatic axis of the finite values:
    // a whole number of tens around them with 5 to spare, never below 0, at least 30 wide; 30 to 80
    // without values.
    static GraphAxis make(const std::vector<double>& finiteValues,
                          const std::optional<std::pair<double, double>>& fixedRange);

    double span() const { return maximum - minimum; }

    // 10 up to a span of 60, 20 up to 80, 25 above.
    double step() const;

    // The values of the grid lines from the minimum upwards while at most the maximum; none when the
    // maximum is below the minimum.
    std::vector<double> gridValues() const;

    // Where a value lies between the ends, 0 at the minimum and 1 at the maximum. A range with equal
    // ends puts every value in the middle instead of dividing by zero.
    double fraction(double value) const;

    // The finite values, in order.
    static std::vector<double> finite(const std::vector<double>& values);
};
