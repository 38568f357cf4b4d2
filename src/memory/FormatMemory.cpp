#include "memory/FormatMemory.h"

#include "ui/Bytes.h"

namespace {

using u128 = unsigned __int128;

u128 power(u128 base, int exponent)
{
    u128 out = 1;
    for (int i = 0; i < exponent; ++i)
        out *= base;
    return out;
}

// n / 1024^unit to `digits` fraction digits, halves to even; the result scaled by 10^digits.
u128 roundedScaled(uint64_t n, int unit, int digits)
{
    const u128 divisor = power(1024, unit);
    const u128 scaledN = static_cast<u128>(n) * power(10, digits);
    u128 q = scaledN / divisor;
    const u128 r = scaledN % divisor;
    if (r * 2 > divisor || (r * 2 == divisor && (q & 1)))
        ++q;
    return q;
}

std::string decimalText(u128 scaled, int digits, const std::string& separator)
{
    const u128 pow = power(10, digits);
    std::string out = std::to_string(static_cast<uint64_t>(scaled / pow));
    const auto frac = static_cast<uint64_t>(scaled % pow);
    if (digits == 0 || frac == 0)
        return out;
    std::string fracText = std::to_string(frac);
    fracText.insert(0, static_cast<size_t>(digits) - fracText.size(), '0');
    while (!fracText.empty() && fracText.back() == '0')
        fracText.pop_back();
    return out + separator + fracText;
}

}  // namespace

std::string formatMemory(uint64_t bytes, const std::string& separator)
{
    if (bytes == 0)
        return "Zero KB";
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digitsFor[] = {0, 1, 2, 2, 2, 2};
    int unit = 1;
    while (unit < 6 && static_cast<u128>(bytes) >= power(1024, unit + 1))
        ++unit;
    // A value that rounds up to 1024 of its unit is written in the next one ("1 MB", not "1024 KB").
    while (true) {
        const int digits = digitsFor[unit - 1];
        const u128 scaled = roundedScaled(bytes, unit, digits);
        if (scaled >= 1024 * power(10, digits) && unit < 6) {
            ++unit;
            continue;
        }
        return decimalText(scaled, digits, separator) + " " + units[unit - 1];
    }
}

std::string formatMemory(uint64_t bytes) { return formatMemory(bytes, systemDecimalSeparator()); }
