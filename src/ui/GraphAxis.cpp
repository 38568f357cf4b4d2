/*
 * Turns readings into the numbers that place them on a value axis. make picks the two ends, step
 * derives the line spacing from their distance, and gridValues and fraction work from those ends.
 * Values must go through finite first, because make takes the smallest and largest unchecked.
 */
#include "ui/GraphAxis.h"

#include <algorithm>
#include <cmath>

GraphAxis GraphAxis::make(const std::vector<double>& finiteValues,
                          const std::optional<std::pair<double, double>>& fixedRange)
{
    if (fixedRange && std::isfinite(fixedRange->first) && std::isfinite(fixedRange->second))
        return GraphAxis {fixedRange->first, fixedRange->second};
    double low = 3.5;
    double high = 7.5;
    if (!finiteValues.empty()) {
        const auto [smallest, largest] = std::minmax_element(finiteValues.begin(), finiteValues.end());
        // Counted in tens: values 42 to 58 give 3.7 and 6.3, which round outwards to an axis of 30
        // to 70.
        low = (*smallest - 5) / 10;
        high = (*largest + 5) / 10;
    }
    GraphAxis axis;
    axis.minimum = std::max(0.0, std::floor(low) * 10);
    axis.maximum = std::ceil(high) * 10;
    // A lone value of 50 gives 40 to 60, widened upwards to 70.
    if (axis.maximum - axis.minimum < 30)
        axis.maximum = axis.minimum + 30;
    return axis;
}

double GraphAxis::step() const
{
    const double s = span();
    if (s <= 60)
        return 10;
    if (s <= 80)
        return 20;
    return 25;
}

std::vector<double> GraphAxis::gridValues() const
{
    std::vector<double> out;
    if (maximum < minimum)
        return out;
    const double s = step();
    // Counting lines rather than adding the step keeps the loop finite where minimum + step == minimum.
    for (int i = 0; i < maxGridLines; ++i) {
        const double v = minimum + i * s;
        // Written negated so that a NaN also ends the loop.
        if (!(v <= maximum))
            break;
        out.push_back(v);
    }
    return out;
}

double GraphAxis::fraction(double value) const
{
    const double s = span();
    if (s == 0 || !std::isfinite(s))
        return 0.5;
    // Not clamped: values outside the ends fall below 0 or above 1.
    return (value - minimum) / s;
}

std::vector<double> GraphAxis::finite(const std::vector<double>& values)
{
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v))
            out.push_back(v);
    return out;
}
