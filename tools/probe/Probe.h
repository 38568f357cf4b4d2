#pragma once

#include "platform/Json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The probe's command table. A command gets its arguments (the command name taken off), prints JSON on
// standard output and returns the exit status; a usage error returns Probe::usageError(...).
namespace Probe {

using Args = std::vector<std::string>;
using Handler = std::function<int(const Args&)>;

struct Command {
    std::string name;
    std::string usage;    // "can-remove [--allow-oclp] PATH..."
    std::string summary;  // one line for --help
    Handler handler;
};

// Registers a command; used through a static Registrar in each cmd_*.cpp file.
void add(Command command);
const std::vector<Command>& commands();

struct Registrar {
    explicit Registrar(Command command) { add(std::move(command)); }
};

// Prints the value as pretty JSON and a line feed; returns 0.
int print(const JsonValue& value);

// Prints "usage: tidelark-probe USAGE" (and the message) on standard error; returns 2.
int usageError(const std::string& usage, const std::string& message = {});

// JSON of an optional text (null when absent) and of a list of texts.
JsonValue optionalText(const std::optional<std::string>& value);
JsonValue texts(const std::vector<std::string>& values);

// Parses a whole decimal integer or a finite number; nothing on any other text.
std::optional<int64_t> parseInteger(const std::string& text);
std::optional<double> parseNumber(const std::string& text);

}  // namespace Probe
