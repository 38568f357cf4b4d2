#include "ui/Bytes.h"

#include "platform/Env.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

namespace {

// Exact decimal rounding of n / 10^(3 * unitPower) to `digits` fraction digits, halves to even.
// Returns the scaled integer (value * 10^digits).
unsigned __int128 roundedScaled(unsigned __int128 n, int unitPower, int digits)
{
    unsigned __int128 divisor = 1;
    for (int i = 0; i < unitPower * 3; ++i)
        divisor *= 10;
    for (int i = 0; i < digits; ++i)
        n *= 10;
    unsigned __int128 q = n / divisor;
    const unsigned __int128 r = n % divisor;
    if (r * 2 > divisor || (r * 2 == divisor && (q & 1)))
        ++q;
    return q;
}

std::string decimalText(unsigned __int128 scaled, int digits, const std::string& separator)
{
    unsigned __int128 pow = 1;
    for (int i = 0; i < digits; ++i)
        pow *= 10;
    const auto whole = static_cast<uint64_t>(scaled / pow);
    auto frac = static_cast<uint64_t>(scaled % pow);
    std::string out = std::to_string(whole);
    if (digits == 0 || frac == 0)
        return out;
    std::string fracText = std::to_string(frac);
    fracText.insert(0, static_cast<size_t>(digits) - fracText.size(), '0');
    while (!fracText.empty() && fracText.back() == '0')
        fracText.pop_back();
    return out + separator + fracText;
}

}  // namespace

std::string formatBytes(int64_t bytes, const std::string& separator)
{
    if (bytes == 0)
        return "Zero KB";
    const bool negative = bytes < 0;
    const unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(bytes)))
                                                 : static_cast<unsigned __int128>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude == 1)
        return sign + "1 byte";
    if (magnitude < 1000)
        return sign + std::to_string(static_cast<uint64_t>(magnitude)) + " bytes";

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digitsFor[] = {0, 1, 2, 2, 2, 2};
    int unit = 1;
    unsigned __int128 threshold = 1000000;  // first value of the next unit
    while (unit < 6 && magnitude >= threshold) {
        ++unit;
        threshold *= 1000;
    }
    // A value that rounds up to 1000 of its unit is written in the next one ("1 MB", not "1000 KB").
    while (true) {
        const int digits = digitsFor[unit - 1];
        const unsigned __int128 scaled = roundedScaled(magnitude, unit, digits);
        unsigned __int128 limit = 1000;
        for (int i = 0; i < digits; ++i)
            limit *= 10;
        if (scaled >= limit && unit < 6) {
            ++unit;
            continue;
        }
        return sign + decimalText(scaled, digits, separator) + " " + units[unit - 1];
    }
}

std::string systemDecimalSeparator()
{
    std::string name;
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
