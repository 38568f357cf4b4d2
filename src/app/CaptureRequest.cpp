#include "app/CaptureRequest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

std::optional<CaptureRequest> CaptureRequest::from(const std::vector<std::string>& arguments,
                                                   const std::optional<std::string>& delayText)
{
    const auto it = std::find(arguments.begin(), arguments.end(), "--capture");
    if (it == arguments.end() || it + 1 == arguments.end())
        return std::nullopt;
    return CaptureRequest {*(it + 1), delayFrom(delayText)};
}

double CaptureRequest::delayFrom(const std::optional<std::string>& delayText)
{
    if (!delayText)
        return defaultDelay;
    return parseDelay(*delayText).value_or(defaultDelay);
}

std::optional<double> CaptureRequest::parseDelay(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // from_chars ignores the C locale, which the toolkit sets from the environment ("2,5" is no number).
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be the number; "inf" and "nan" read as numbers but give no usable delay.
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return std::max(0.0, value);
}
