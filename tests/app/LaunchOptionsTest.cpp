// What a launch's arguments and environment decide before the window system is reached.

#include "app/LaunchOptions.h"
#include "app/RootViewController.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using LaunchOptions::Action;

// Arguments count from left to right, and an option that takes a value uses up the argument after
// it. So "--capture shot.png --help" asks for help, while in "--capture --help" the second word is
// the path and the program runs.
TEST(LaunchOptions, HelpVersionAndUnknownOptionsAreDecidedFromTheArguments)
{
    struct Case {
        std::vector<std::string> args;
        Action action;
        // The whole argument as typed, including anything after an equals sign: "--capture=x.png"
        // is reported in full. Empty for every action other than a usage error.
        std::string offending;
    };
    const Case cases[] = {
        {{"Tidelark"}, Action::run, ""},
        {{"Tidelark", "--help"}, Action::help, ""},
        {{"Tidelark", "-h"}, Action::help, ""},
        {{"Tidelark", "--version"}, Action::version, ""},
        {{"Tidelark", "--capture", "shot.png", "--help"}, Action::help, ""},
        {{"Tidelark", "--capture", "--help"}, Action::run, ""},  // the path after --capture may start with a dash
        {{"Tidelark", "--capture"}, Action::run, ""},
        {{"Tidelark", "--bogus"}, Action::usageError, "--bogus"},
        {{"Tidelark", "-x"}, Action::usageError, "-x"},
        {{"Tidelark", "--capture=x.png"}, Action::usageError, "--capture=x.png"},
        {{"Tidelark", "--bogus", "--help"}, Action::usageError, "--bogus"},  // the first one decides
        {{"Tidelark", "-platform", "offscreen"}, Action::run, ""},  // the toolkit's own options
        {{"Tidelark", "--platform", "offscreen", "-reverse"}, Action::run, ""},
        {{"Tidelark", "-style=fusion", "-session", "abc"}, Action::run, ""},
        {{"Tidelark", "-session", "--bogus"}, Action::run, ""},  // a value, not an option
        {{"Tidelark", "file.txt", "-"}, Action::run, ""},
        {{"Tidelark", "--", "--bogus"}, Action::run, ""},
    };
    for (const Case& c : cases) {
        const LaunchOptions::Decision d = LaunchOptions::decide(c.args);
        // The last argument labels a failure, which needs a non-empty list; each row has at least
        // the program name. Several rows end in "--help", so the label alone may not tell them
        // apart.
        EXPECT_EQ(d.action, c.action) << c.args.back();
        EXPECT_EQ(d.offending, c.offending) << c.args.back();
    }
}

TEST(LaunchOptions, UsageNamesEveryOption)
{
    const std::string usage = LaunchOptions::usage();
    // Only the presence of each name is checked, so the wording around it can change freely. The
    // delay variable is listed with the options because the usage text has to mention it too.
    for (const char* option : {"--capture", "--help", "--version", "TIDELARK_CAPTURE_DELAY"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The usage text carries its own final newline, whereas the unknown-option line below is
    // expected without one.
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(LaunchOptions::unknownOptionLine("--x"), "Tidelark: opção desconhecida: --x");
}

TEST(LaunchOptions, EachUnusableSettingGivesOneLineNamingTheValueAndWhatIsUsed)
{
    struct Case {
        const char* name;
        std::string value;
        std::string line;  // empty: no warning
    };
    // Accepted values must match exactly: "PT" and "memória" are refused where "pt" and "Memória"
    // pass. Delays take a decimal point but no comma. For the fan, 40 is inside the range and 111
    // is just past its upper end. An empty delay still counts as set, so it gives a warning with
    // nothing after the equals sign.
    const Case cases[] = {
        {"TIDELARK_LANG", "fr", "Tidelark: TIDELARK_LANG=fr não é um idioma do Tidelark (pt ou en); usando Português."},
        {"TIDELARK_LANG", "PT", "Tidelark: TIDELARK_LANG=PT não é um idioma do Tidelark (pt ou en); usando Português."},
        {"TIDELARK_LANG", "en", ""},
        {"TIDELARK_LANG", "pt", ""},
        {"TIDELARK_TAB", "Memory", "Tidelark: TIDELARK_TAB=Memory não é o nome de uma aba; abrindo em Desinstalar apps."},
        {"TIDELARK_TAB", "memória", "Tidelark: TIDELARK_TAB=memória não é o nome de uma aba; abrindo em Desinstalar apps."},
        {"TIDELARK_TAB", "Memória", ""},
        {"TIDELARK_TAB", "Temperatura", ""},
        {"TIDELARK_CAPTURE_DELAY", "abc",
         "Tidelark: TIDELARK_CAPTURE_DELAY=abc não é um número de segundos; usando 8."},
        {"TIDELARK_CAPTURE_DELAY", "2,5",
         "Tidelark: TIDELARK_CAPTURE_DELAY=2,5 não é um número de segundos; usando 8."},
        {"TIDELARK_CAPTURE_DELAY", "", "Tidelark: TIDELARK_CAPTURE_DELAY= não é um número de segundos; usando 8."},
        {"TIDELARK_CAPTURE_DELAY", "2.5", ""},
        {"TIDELARK_CAPTURE_DELAY", "0", ""},
        {"TIDELARK_FAN_HOT", "-500",
         "Tidelark: TIDELARK_FAN_HOT=-500 não é uma temperatura de 40 a 110 °C; usando 90 °C."},
        {"TIDELARK_FAN_HOT", "quente",
         "Tidelark: TIDELARK_FAN_HOT=quente não é uma temperatura de 40 a 110 °C; usando 90 °C."},
        {"TIDELARK_FAN_HOT", "111",
         "Tidelark: TIDELARK_FAN_HOT=111 não é uma temperatura de 40 a 110 °C; usando 90 °C."},
        {"TIDELARK_FAN_HOT", "85", ""},
        {"TIDELARK_FAN_HOT", "40", ""},
    };
    for (const Case& c : cases) {
        const std::map<std::string, std::string> env {{c.name, c.value}};
        // The lookup is passed in as a function, so a row's value gets there without changing the
        // process environment. Every other name reads as unset, which leaves the row's own
        // variable as the only source of a warning.
        const auto lines = LaunchOptions::environmentWarnings(
            [&env](const char* name) -> std::optional<std::string> {
                const auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            RootViewController::tabTitles());
        // Comparing the whole list, not just searching it, also fails the row when a second line
        // appears beside the expected one.
        if (c.line.empty())
            EXPECT_TRUE(lines.empty()) << c.name << "=" << c.value;
        else
            EXPECT_EQ(lines, std::vector<std::string> {c.line}) << c.name << "=" << c.value;
    }
    // Nothing set, nothing said.
    EXPECT_TRUE(LaunchOptions::environmentWarnings([](const char*) { return std::nullopt; },
                                                   RootViewController::tabTitles())
                    .empty());
}

}  // namespace
