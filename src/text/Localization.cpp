#include "text/Localization.h"

#include "text/Strings.h"
#include "platform/Text.h"
#include "platform/Env.h"
#include "platform/Settings.h"
#include "platform/Unicode.h"

#include <array>
#include <atomic>
#include <cstring>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

std::optional<AppLanguage> AppLanguage::fromRawValue(std::string_view raw)
{
    if (raw == "pt")
        return AppLanguage(pt);
    if (raw == "en")
        return AppLanguage(en);
    return std::nullopt;
}

std::vector<std::string> AppLanguage::preferredLanguages()
{
    std::vector<std::string> out;
    if (auto list = Env::nonEmpty("LANGUAGE"))
        out = Text::split(*list, ':', false);
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto v = Env::nonEmpty(var))
            out.push_back(*v);
    return out;
}

AppLanguage AppLanguage::fromPreferredLanguages(const std::vector<std::string>& preferred)
{
    for (const std::string& entry : preferred) {
        const std::string lower = Unicode::lowercased(entry);
        if (lower.rfind("pt", 0) == 0)
            return pt;
        if (lower.rfind("en", 0) == 0)
            return en;
    }
    return en;
}

AppLanguage AppLanguage::fromSystem() { return fromPreferredLanguages(preferredLanguages()); }

namespace Localization {

namespace {

constexpr const char* kSettingKey = "appLanguage";

// Read from any thread, changed from the menu on the main thread.
std::atomic<int> g_current {-1};
std::once_flag g_decided;

AppLanguage decide()
{
    return choose(Settings::standard().string(kSettingKey), Env::get("TIDELARK_LANG"),
                  AppLanguage::preferredLanguages());
}

}  // namespace

AppLanguage choose(const std::optional<std::string>& stored, const std::optional<std::string>& environment,
                   const std::vector<std::string>& preferred)
{
    if (stored)
        if (auto lang = AppLanguage::fromRawValue(*stored))
            return *lang;
    if (environment)
        if (auto lang = AppLanguage::fromRawValue(*environment))
            return *lang;
    return AppLanguage::fromPreferredLanguages(preferred);
}

AppLanguage current()
{
    std::call_once(g_decided, [] {
        int expected = -1;
        g_current.compare_exchange_strong(expected, static_cast<int>(decide()));
    });
    return static_cast<AppLanguage::Value>(g_current.load(std::memory_order_acquire));
}

void set(AppLanguage language)
{
    // Stored before the decision counts as made: a reader that finds it made never sees no language.
    g_current.store(static_cast<int>(language), std::memory_order_release);
    std::call_once(g_decided, [] {});
    Settings::standard().set(kSettingKey, PlistValue::makeString(std::string(language.rawValue())));
}

std::string text(std::string_view key)
{
    if (current() == AppLanguage::pt)
        return std::string(key);
    const auto& table = Strings::table();
    const auto it = table.find(std::string(key));
    if (it == table.end() || it->second.empty())
        return std::string(key);
    return it->second;
}

std::string text(std::string_view key, std::string_view context)
{
    if (current() == AppLanguage::en) {
        const auto& table = Strings::table();
        const auto it = table.find(std::string(context) + "|" + std::string(key));
        if (it != table.end() && !it->second.empty())
            return it->second;
    }
    return text(key);
}

}  // namespace Localization

namespace {

// A conversion to int64 that never overflows: NaN gives 0, out-of-range values clamp.
int64_t clampedInteger(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// printf's %f follows the process's LC_NUMERIC, which the toolkit takes from the environment (a
// Portuguese system writes "71,5"); to_chars never looks at the locale.
std::string realText(double v, int precision)
{
    char buf[512];
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    if (error != std::errc())
        return std::isnan(v) ? "nan" : std::signbit(v) ? "-inf" : "inf";
    return std::string(buf, end);
}

std::string argumentText(const LArg& arg, char conversion, int precision)
{
    switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
        if (arg.kind == LArg::Kind::Integer)
            return std::to_string(arg.integer);
        if (arg.kind == LArg::Kind::Real)
            return std::to_string(clampedInteger(arg.real));
        return arg.text;
    case 'f':
        if (arg.kind == LArg::Kind::Real)
            return realText(arg.real, precision < 0 ? 6 : precision);
        if (arg.kind == LArg::Kind::Integer)
            return realText(static_cast<double>(arg.integer), precision < 0 ? 6 : precision);
        return arg.text;
    default:  // '@' and 's'
        if (arg.kind == LArg::Kind::Integer)
            return std::to_string(arg.integer);
        if (arg.kind == LArg::Kind::Real)
            return realText(arg.real, 6);
        return arg.text;
    }
}

}  // namespace

std::string formatPlaceholders(std::string_view format, const std::vector<LArg>& args)
{
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[.precision][l|ll]conversion
        size_t j = i + 1;
        int precision = -1;
        if (j < format.size() && format[j] == '.') {
            ++j;
            precision = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && precision < 100)
                precision = precision * 10 + (format[j++] - '0');
        }
        while (j < format.size() && format[j] == 'l')
            ++j;
        if (j >= format.size() || std::string_view("@difsu").find(format[j]) == std::string_view::npos) {
            out += c;  // not a placeholder: the percent sign is text
            ++i;
            continue;
        }
        const char conversion = format[j];
        if (next < args.size())
            out += argumentText(args[next++], conversion, precision);
        else
            out.append(format.substr(i, j + 1 - i));
        i = j + 1;
    }
    return out;
}

namespace NumberText {

std::string locale() { return Localization::current() == AppLanguage::en ? "en_US" : "pt_BR"; }

namespace {

// Making an ICU formatter costs far more than formatting with one, and the tray and the pills format
// numbers every few seconds all day: each thread keeps the formatters it made, one per locale and
// number of decimals (a few in all). A formatter is used by one thread only.
icu::NumberFormat* formatterFor(const std::string& localeName, int decimals)
{
    struct Made {
        std::string localeName;
        int decimals;
        std::unique_ptr<icu::NumberFormat> formatter;
    };
    thread_local std::vector<Made> made;
    for (const Made& m : made)
        if (m.decimals == decimals && m.localeName == localeName)
            return m.formatter.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createInstance(icu::Locale(localeName.c_str()), UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !formatter)
        return nullptr;
    formatter->setGroupingUsed(true);
    formatter->setMinimumFractionDigits(decimals);
    formatter->setMaximumFractionDigits(decimals);
    formatter->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    made.push_back(Made {localeName, decimals, std::move(formatter)});
    return made.back().formatter.get();
}

}  // namespace

std::string format(double value, int decimals, const std::string& localeName)
{
    decimals = std::max(0, std::min(decimals, 20));
    // The same few numbers come back sample after sample (a percentage, a temperature): the last
    // texts made on this thread answer them without ICU.
    struct Recent {
        double value;
        int decimals;
        std::string localeName;
        std::string text;
    };
    thread_local std::array<Recent, 16> recent {};
    thread_local size_t next = 0;
    // Without decimals every value that rounds to the same whole number (half to even, as the formatter
    // rounds; exact for a double) has the same text.
    const double key = decimals == 0 && std::isfinite(value) ? std::nearbyint(value) : value;
    for (const Recent& r : recent)
        if (!r.text.empty() && r.decimals == decimals && std::memcmp(&r.value, &key, sizeof key) == 0
            && r.localeName == localeName)
            return r.text;
    std::string out;
    if (icu::NumberFormat* formatter = formatterFor(localeName, decimals)) {
        icu::UnicodeString text;
        formatter->format(value, text);
        text.toUTF8String(out);
    }
    if (out.empty())
        return realText(value, decimals);
    recent[next] = Recent {key, decimals, localeName, out};
    next = (next + 1) % recent.size();
    return out;
}

std::string format(double value, int decimals) { return format(value, decimals, locale()); }

}  // namespace NumberText
