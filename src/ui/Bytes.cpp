/*
 * Turns byte counts into short text with integer arithmetic alone, so no floating-point error can
 * shift a rounding. The sign is split off first, then a unit is chosen, the value is rounded to a
 * scaled integer, and the separator is placed into its digits. When the caller gives no separator,
 * it is looked up from the environment through ICU on each call.
 */
#include "ui/Bytes.h"

#include "platform/Env.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

namespace {

using u128 = unsigned __int128;

u128 power(u128 base, int exponent)
{
    u128 out = 1;
    for (int i = 0; i < exponent; ++i)
        out *= base;
    return out;
}

// Exact rounding of n / base^unit to `digits` fraction digits, halves to even. Returns the scaled
// integer (value * 10^digits).
u128 roundedScaled(u128 n, unsigned base, int unit, int digits)
{
    const u128 divisor = power(base, unit);
    // Needs 128 bits: a count near 2^64 times 100 overflows 64.
    const u128 scaledN = n * power(10, digits);
    u128 q = scaledN / divisor;
    const u128 r = scaledN % divisor;
    // 1,250,000 bytes in MB at one digit is a tie at 12, which is even and stays (1.2); 1,350,000
    // ties at 13 and becomes 14 (1.4).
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
    // Restores leading zeros lost as a number: scaled 105 with two digits leaves 5, which must
    // read "05" to give 1.05.
    fracText.insert(0, static_cast<size_t>(digits) - fracText.size(), '0');
    while (!fracText.empty() && fracText.back() == '0')
        fracText.pop_back();
    return out + separator + fracText;
}

}  // namespace

std::string byteCountText(uint64_t magnitude, unsigned base, const std::string& separator)
{
    if (magnitude == 0)
        return "Zero KB";
    if (magnitude == 1)
        return "1 byte";
    if (magnitude < base)
        return std::to_string(magnitude) + " bytes";

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digitsFor[] = {0, 1, 2, 2, 2, 2};
    int unit = 1;
    while (unit < 6 && static_cast<u128>(magnitude) >= power(base, unit + 1))
        ++unit;
    // A value that rounds up to a whole `base` of its unit is written in the next one ("1 MB", not
    // "1000 KB").
    while (true) {
        const int digits = digitsFor[unit - 1];
        const u128 scaled = roundedScaled(magnitude, base, unit, digits);
        // 999,500 bytes rounds to 1000 KB, so it is rounded afresh from the original count as 1
        // MB.
        if (scaled >= base * power(10, digits) && unit < 6) {
            ++unit;
            continue;
        }
        return decimalText(scaled, digits, separator) + " " + units[unit - 1];
    }
}

std::string formatBytes(int64_t bytes, const std::string& separator)
{
    // The magnitude of INT64_MIN still fits the unsigned type.
    const bool negative = bytes < 0;
    // Negated as unsigned, since negating INT64_MIN as signed would overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    return (negative ? "-" : "") + byteCountText(magnitude, 1000, separator);
}

std::string systemDecimalSeparator()
{
    std::string name;
    // The first non-empty variable decides, even if its locale proves unusable.
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        if (auto v = Env::nonEmpty(var)) {
            name = *v;
            break;
        }
    }
    // "pt_BR.UTF-8@euro" -> "pt_BR".
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return ".";
    const icu::Locale locale(name.c_str());
    if (locale.isBogus() || locale.getLanguage()[0] == '\0')
        return ".";
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(locale, status);
    if (U_FAILURE(status))
        return ".";
    std::string out;
    symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(out);
    return out.empty() ? "." : out;
}

std::string formatBytes(int64_t bytes) { return formatBytes(bytes, systemDecimalSeparator()); }
