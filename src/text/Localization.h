#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The interface languages.
class AppLanguage {
public:
    enum Value { pt, en };

    constexpr AppLanguage(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // Exactly "pt" or "en" (case-sensitive, no trimming); nothing for any other text.
    static std::optional<AppLanguage> fromRawValue(std::string_view raw);
    static constexpr std::array<Value, 2> allCases() { return {pt, en}; }

    // The first preferred language of the system that begins with "pt" or "en"; English otherwise.
    static AppLanguage fromSystem();
    static AppLanguage fromPreferredLanguages(const std::vector<std::string>& preferred);

    // The system's preferred languages: LANGUAGE (colon-separated, in order), then LC_ALL,
    // LC_MESSAGES and LANG.
    static std::vector<std::string> preferredLanguages();

    std::string_view rawValue() const { return m_value == pt ? "pt" : "en"; }
    // Shown as they are, never translated.
    std::string_view displayName() const { return m_value == pt ? "Português" : "English"; }

private:
    Value m_value;
};

// The active language and the translation of Portuguese keys. Safe from any thread.
namespace Localization {

// Decided on the first read: the stored "appLanguage", else TIDELARK_LANG, else the system languages.
AppLanguage current();

// The decision itself, from the stored value, the environment variable and the preferred languages.
AppLanguage choose(const std::optional<std::string>& stored, const std::optional<std::string>& environment,
                   const std::vector<std::string>& preferred);

// Makes the language current and stores it under "appLanguage" (main thread only).
void set(AppLanguage language);

// The English text of the key when English is active and the table has a non-empty entry; otherwise
// the key itself.
std::string text(std::string_view key);

// For a key whose English depends on where it is shown ("Média" is "Medium" as a confidence level):
// the row "context|key" when the table has one, else the key's own translation.
std::string text(std::string_view key, std::string_view context);

}  // namespace Localization

// One argument of the formatting form of L: a text, an integer or a floating-point number.
struct LArg {
    enum class Kind { Text, Integer, Real };
    Kind kind;
    std::string text;
    int64_t integer = 0;
    double real = 0;

    LArg(std::string v) : kind(Kind::Text), text(std::move(v)) {}
    LArg(std::string_view v) : kind(Kind::Text), text(v) {}
    LArg(const char* v) : kind(Kind::Text), text(v ? v : "") {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LArg(T v) : kind(Kind::Integer), integer(static_cast<int64_t>(v)) {}
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    LArg(T v) : kind(Kind::Real), real(static_cast<double>(v)) {}
};

// Fills the placeholders of a translated text (%@, %d, %.0f, %.1f, %%, and printf's other plain
// forms) with the arguments in order, with no locale ("." as decimal point, no grouping). Only the
// template's placeholders are interpreted: arguments are inserted literally, so a file name holding
// "%@" prints as it is. A placeholder without an argument stays as written.
std::string formatPlaceholders(std::string_view format, const std::vector<LArg>& args);

// Marks a Portuguese key kept in data (a table row, a reason made now and shown later) and passed
// through L when shown; the tests read the sources for these marks to check every key has English.
constexpr const char* LKey(const char* key) { return key; }

// The translation of a Portuguese key.
inline std::string L(std::string_view key) { return Localization::text(key); }

// The translation, then its placeholders filled with the arguments.
template <typename... Args>
std::string L(std::string_view key, Args&&... args)
{
    return formatPlaceholders(Localization::text(key), std::vector<LArg> {LArg(std::forward<Args>(args))...});
}

// Decimal text with grouping and a fixed number of fraction digits in the active language's convention.
namespace NumberText {

// "en_US" when English is active, otherwise "pt_BR".
std::string locale();

std::string format(double value, int decimals = 0);

// The same in a given locale.
std::string format(double value, int decimals, const std::string& localeName);

}  // namespace NumberText
