#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the command line and the environment ask of a launch, decided before the window system is
// reached, so --help, --version and a mistyped option never need a display.
namespace LaunchOptions {

enum class Action { run, help, version, usageError };

struct Decision {
    Action action = Action::run;
    std::string offending;  // the unknown option, for a usage error
};

// Options: --capture PATH, --help (-h), --version, and the toolkit's own options (-platform NAME,
// -style NAME, -session ID, ...), which the toolkit reads itself. Arguments that do not start with
// "-" are left alone, and so is everything after "--".
Decision decide(const std::vector<std::string>& arguments);

// The usage text, translated, ending with a line feed.
std::string usage();

// The version line ("Tidelark 1.0.0").
std::string versionLine(const std::string& version);

// "Tidelark: unknown option: --x".
std::string unknownOptionLine(const std::string& option);

using Getter = std::function<std::optional<std::string>(const char* name)>;

// One line (translated, without line feed) for each setting of the environment that cannot be used,
// naming the value and what is used instead: TIDELARK_LANG, TIDELARK_TAB (compared with the tab
// identifiers), TIDELARK_CAPTURE_DELAY and TIDELARK_FAN_HOT.
std::vector<std::string> environmentWarnings(const Getter& env, const std::vector<std::string>& tabIdentifiers);

}  // namespace LaunchOptions
