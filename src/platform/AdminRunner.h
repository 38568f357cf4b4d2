#pragma once

#include "platform/Process.h"

#include <functional>
#include <string>
#include <vector>

// Runs one shell script with administrator rights, the script passed whole as the one argument of
// `/bin/sh -c` (no second layer of quoting). Already root: run directly. Otherwise through polkit's
// `pkexec /bin/sh -c SCRIPT`, which shows the system's password prompt.
namespace AdminRunner {

struct Result {
    int status = -1;   // exit status; -1 when it could not be started or was killed
    std::string text;  // what it wrote to standard error; holds "-128" when the prompt was dismissed
};

Result run(const std::string& script);

// The answer for a finished run. Through the prompt program, its status 126 (the user dismissed the
// dialog) gets a text holding "-128", the code callers test for a cancelled prompt.
Result resultOf(const Process::Result& ran, bool throughPrompt, const std::string& program);

// The same, as a value the removal engine can be given (tests pass their own).
using Runner = std::function<Result(const std::string& script)>;

// The argument vector run() uses for the current user.
std::vector<std::string> command(const std::string& script);

}  // namespace AdminRunner
