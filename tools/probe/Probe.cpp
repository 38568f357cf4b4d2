/*
 * Keeps the table of probe commands and gives them shared output, usage and number parsing
 * helpers. Commands enter the table through add() and are read back through commands(); print()
 * and usageError() return the exit status, so a handler can end by returning their result.
 */
#include "Probe.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Probe {

namespace {

// A static inside the function is built on first use. Registrars in other source files may run
// before this file's own statics are initialised.
std::vector<Command>& table()
{
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

void add(Command command) { table().push_back(std::move(command)); }

const std::vector<Command>& commands() { return table(); }

int print(const JsonValue& value)
{
    std::cout << value.dump(true) << '\n';
    std::cout.flush();
    return 0;
}

int usageError(const std::string& usage, const std::string& message)
{
    if (!message.empty())
        std::cerr << "tidelark-probe: " << message << '\n';
    std::cerr << "usage: tidelark-probe " << usage << '\n';
    return 2;
}

JsonValue optionalText(const std::optional<std::string>& value)
{
    return value ? JsonValue::string(*value) : JsonValue::null();
}

JsonValue texts(const std::vector<std::string>& values)
{
    JsonValue out = JsonValue::array();
    for (const auto& v : values)
        out.push(JsonValue::string(v));
    return out;
}

std::optional<int64_t> parseInteger(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // strtoll reports overflow only through errno, so it is cleared first. "12x" fails because end
    // stops at the "x".
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0')
        return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> parseNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", which isfinite refuses.
    if (errno == ERANGE || !end || *end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v;
}

}  // namespace Probe
