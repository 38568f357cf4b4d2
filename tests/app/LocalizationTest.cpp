/*
 * Checks how the interface language is chosen and stored, how text templates are filled, and how
 * numbers are written for a locale. The current language, the environment variables and the C
 * locale belong to the whole process, so a test that depends on the current language sets it
 * before checking. Template filling and number formatting are kept apart: the first writes a
 * decimal point whatever the locale, the second follows the language's separators.
 */
#include "text/Localization.h"
#include "TestEnv.h"
#include "platform/Process.h"
#include "platform/Settings.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using Opt = std::optional<std::string>;

TEST(Localization, ChoiceOrder)
{
    struct Case {
        Opt stored;
        Opt env;
        std::vector<std::string> preferred;
        AppLanguage::Value expected;
    };
    // The stored choice and the environment value count only as exact codes, and a bad one passes
    // the decision on: stored "EN" fails, so "pt" from the environment wins. The preferred list is
    // read more loosely, ignoring case and region, so "PT-PT" gives Portuguese. Its first
    // supported entry wins: "fr-FR" is skipped and "pt-BR" taken before "en-US". With no match the
    // answer is English.
    const Case cases[] = {
        {"en", "pt", {}, AppLanguage::en},                     // the stored choice wins
        {"pt", "en", {"en_US.UTF-8"}, AppLanguage::pt},
        {"EN", "pt", {}, AppLanguage::pt},                     // stored upper case is ignored
        {"fr", std::nullopt, {"pt_BR.UTF-8"}, AppLanguage::pt},
        {std::nullopt, "en ", {"pt_BR"}, AppLanguage::pt},     // env with a space is ignored
        {std::nullopt, "EN", {"pt_BR"}, AppLanguage::pt},
        {std::nullopt, "en", {"pt_BR"}, AppLanguage::en},
        {std::nullopt, std::nullopt, {"fr-FR", "pt-BR", "en-US"}, AppLanguage::pt},
        {std::nullopt, std::nullopt, {"de-DE"}, AppLanguage::en},
        {std::nullopt, std::nullopt, {"PT-PT"}, AppLanguage::pt},
        {std::nullopt, std::nullopt, {"C", "en_GB.UTF-8"}, AppLanguage::en},
        {std::nullopt, std::nullopt, {}, AppLanguage::en},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Localization::choose(c.stored, c.env, c.preferred), c.expected)
            << c.stored.value_or("-") << " / " << c.env.value_or("-");
}

TEST(Localization, PreferredLanguagesComeFromLanguageThenLocaleVariables)
{
    // The colon-separated entries come first, in order, and the empty one between the two colons
    // is dropped.
    setenv("LANGUAGE", "fr:pt_BR::en", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Cleared because a value inherited from the machine running the test could add an entry to
    // the expected list.
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(AppLanguage::preferredLanguages(),
              (std::vector<std::string> {"fr", "pt_BR", "en", "de_DE.UTF-8", "C.UTF-8"}));
    // "fr" is not supported, so "pt_BR" is the first usable entry and decides.
    EXPECT_EQ(AppLanguage::fromSystem(), AppLanguage::pt);
}

TEST(Localization, RawValuesAndNames)
{
    EXPECT_EQ(AppLanguage::fromRawValue("pt"), std::optional<AppLanguage>(AppLanguage::pt));
    EXPECT_FALSE(AppLanguage::fromRawValue("PT"));
    EXPECT_FALSE(AppLanguage::fromRawValue(" en"));
    EXPECT_EQ(AppLanguage(AppLanguage::pt).displayName(), "Português");
    EXPECT_EQ(AppLanguage(AppLanguage::en).displayName(), "English");
}

TEST(Localization, SetStoresTheChoiceAndTakesEffect)
{
    Localization::set(AppLanguage::en);
    EXPECT_EQ(Localization::current(), AppLanguage::en);
    EXPECT_EQ(Settings::standard().string("appLanguage"), Opt("en"));
    // A second object on the same path must see the choice too, so holding it only in the shared
    // settings object would not be enough.
    Settings reread(Settings::standard().path());
    EXPECT_EQ(reread.string("appLanguage"), Opt("en"));
    Localization::set(AppLanguage::pt);
    EXPECT_EQ(Localization::current(), AppLanguage::pt);
    EXPECT_EQ(L("Desinstalar apps"), "Desinstalar apps");
}

TEST(Localization, EnglishMissingKeyStaysPortuguese)
{
    // The Portuguese text is itself the lookup key, so a key without an English entry comes back
    // unchanged instead of empty.
    Localization::set(AppLanguage::en);
    EXPECT_EQ(L("Texto que não existe na tabela"), "Texto que não existe na tabela");
}

TEST(Placeholders, FillsOnlyTheTemplatesPlaceholders)
{
    struct Case {
        const char* format;
        std::vector<LArg> args;
        std::string expected;
    };
    // Inserted text is not scanned again, so placeholders inside an argument survive as they are.
    // Conversions cross types: 2.9 under %d is cut to 2, 1e300 is held at the largest 64-bit
    // integer, and an integer works under %.0f. Exact ties go to the even digit: 45.5 gives 46 and
    // 71.25 gives 71.2. A percent sign that starts no placeholder is kept.
    const Case cases[] = {
        {"%d item(ns) movido(s) para o Lixo (%@).", {3, "1,2 MB"}, "3 item(ns) movido(s) para o Lixo (1,2 MB)."},
        {"CPU %.0f °C", {71.6}, "CPU 72 °C"},
        {"CPU: %.1f °C — %@", {71.25, "die"}, "CPU: 71.2 °C — die"},
        {"RAM %.0f%%", {45.5}, "RAM 46%"},
        {"Relatório de falha de %@", {"arquivo %@ %d %s.txt"}, "Relatório de falha de arquivo %@ %d %s.txt"},
        {"Ventoinha %d: %.0f RPM", {1}, "Ventoinha 1: %.0f RPM"},  // a missing argument stays as written
        {"%d de %d aplicativos", {}, "%d de %d aplicativos"},
        {"50% pronto", {}, "50% pronto"},
        {"fim %", {}, "fim %"},
        {"%d", {2.9}, "2"},
        {"%d", {1e300}, "9223372036854775807"},
        {"%.0f", {int64_t {7}}, "7"},
        {"%@", {int64_t {-12}}, "-12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatPlaceholders(c.format, c.args), c.expected) << c.format;
}

// A locale that writes a decimal comma, made for the test: the machine may have none installed.
// Empty when it cannot be built.
std::string commaLocaleFolder()
{
    const std::string folder = TestEnv::makeFolder("locales");
    Process::Options options;
    options.timeout = std::chrono::seconds(120);
    const auto made = Process::run({"localedef", "-i", "pt_BR", "-f", "UTF-8", folder + "/pt_BR.UTF-8"}, options);
    // The exit status is consulted only if the tool started; either failure becomes an empty
    // string, which the caller must check.
    return made.started && made.exitStatus == 0 ? folder : std::string();
}

TEST(Placeholders, FloatingPointUsesNoLocaleEvenUnderADecimalComma)
{
    const std::string folder = commaLocaleFolder();
    ASSERT_FALSE(folder.empty()) << "localedef could not build pt_BR.UTF-8 (Debian package locales)";
    // The C library looks for locales in this folder, so the variable must be set before setlocale
    // is called.
    setenv("LOCPATH", folder.c_str(), 1);
    ASSERT_NE(setlocale(LC_ALL, "pt_BR.UTF-8"), nullptr);
    // The process's own formatting now writes a comma, so the cases below are really under it.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");

    // Both languages expect identical output, since neither the process locale nor the chosen
    // language may alter a number inside a template.
    for (AppLanguage::Value language : AppLanguage::allCases()) {
        Localization::set(language);
        EXPECT_EQ(L("%.1f", 1.5), "1.5");
        EXPECT_EQ(L("%.0f °C", 71.6), "72 °C");
        EXPECT_EQ(L("CPU: %.1f °C — %@", 71.25, "die"), "CPU: 71.2 °C — die");
        EXPECT_EQ(L("%.1f", 1234567.25), "1234567.2");  // no grouping either
        // A floating-point value under %@ gets six decimals.
        EXPECT_EQ(L("%@", 0.5), "0.500000");
    }
    // The C locale is process-wide; left in place, the decimal comma would reach tests that run
    // later.
    setlocale(LC_ALL, "C.UTF-8");
    unsetenv("LOCPATH");
    Localization::set(AppLanguage::pt);
}

TEST(NumberText, FollowsTheLanguageConventionsAndRoundsHalfToEven)
{
    struct Case {
        double value;
        int decimals;
        const char* locale;
        std::string expected;
    };
    // 72.5, 73.5 and 0.125 are exact in binary, so they are real ties and show the even digit
    // winning: 72, 74 and 0.12. Missing decimals are padded, so 3 with one decimal becomes "3,0".
    const Case cases[] = {
        {1234.567, 2, "pt_BR", "1.234,57"},
        {1234.567, 2, "en_US", "1,234.57"},
        {72.5, 0, "pt_BR", "72"},
        {73.5, 0, "pt_BR", "74"},
        {0.125, 2, "en_US", "0.12"},
        {1500, 0, "en_US", "1,500"},
        {3, 1, "pt_BR", "3,0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::format(c.value, c.decimals, c.locale), c.expected) << c.value << " " << c.locale;
    // Without a locale argument, formatting follows the current language, so the same number
    // changes separators after each switch.
    Localization::set(AppLanguage::en);
    EXPECT_EQ(NumberText::locale(), "en_US");
    EXPECT_EQ(NumberText::format(1234.567, 2), "1,234.57");
    Localization::set(AppLanguage::pt);
    EXPECT_EQ(NumberText::format(1234.567, 2), "1.234,57");
}

TEST(NumberText, TextsKeptFromEarlierCallsAnswerOnlyTheSameNumber)
{
    // Asked twice in a row and again after other numbers pushed it out of the recent texts, each
    // number keeps its own text: neighbours that round apart, signs and locales are told apart.
    struct Case {
        // A kept text may be reused only when value, decimals and locale all agree. 42.49 and
        // 42.51 lie close together yet give 42 and 43, and 42.49 with one decimal gives "42,5".
        // 1234.4 differs only by its separator between locales, and -0.4 keeps its sign as "-0".
        double value;
        int decimals;
        const char* locale;
        const char* expected;
    } const cases[] = {
        {42.49, 0, "pt_BR", "42"},   {42.51, 0, "pt_BR", "43"},  {42.5, 0, "pt_BR", "42"},
        {43.5, 0, "pt_BR", "44"},    {42.49, 1, "pt_BR", "42,5"}, {42.49, 0, "en_US", "42"},
        {1234.4, 0, "pt_BR", "1.234"}, {1234.4, 0, "en_US", "1,234"}, {-0.4, 0, "en_US", "-0"},
        {0.4, 0, "en_US", "0"},      {0.125, 2, "en_US", "0.12"}, {0.135, 2, "en_US", "0.14"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            // The first call may have to compute the text; the second, straight after, can be
            // answered from the kept one.
            EXPECT_EQ(NumberText::format(c.value, c.decimals, c.locale), c.expected) << c.value << " " << c.locale;
            EXPECT_EQ(NumberText::format(c.value, c.decimals, c.locale), c.expected) << c.value << " " << c.locale;
        }
        // Forty distinct values, 1000 to 1039, serve only to displace the texts above before the
        // next round; their results are not needed.
        for (int i = 0; i < 40; ++i)
            NumberText::format(1000 + i, 0, "en_US");
    }
}

}  // namespace
