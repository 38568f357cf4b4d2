#pragma once

#include "platform/Process.h"

#include <functional>
#include <string>
#include <vector>

// Runs a program, or one shell script, with administrator rights. Already root: run directly. Otherwise
// through polkit's `pkexec`, which shows the system's password prompt. A program gets its argument vector
// as given (no shell, so no quoting); a script is passed whole as the one argument of `/bin/sh -c`.
namespace AdminRunner {

// Why a run gave no exit status of its own.
enum class Failure {
    none,        // it ran to its end: see the status
    notStarted,  // the program (or the prompt program) could not be started
    killed,      // a signal ended it
};

struct Result {
    int status = -1;   // exit status; -1 when it could not be started or was killed
    std::string text;  // what it wrote to standard error; holds "-128" when the prompt was dismissed
    std::string out;   // what it wrote to standard output
    Failure failure = Failure::none;
};

Result run(const std::string& script);

// Runs the program (an absolute path) with its arguments and `input` on standard input.
Result runProgram(const std::vector<std::string>& argv, const std::string& input);

// The argument vector runProgram() uses for the current user.
std::vector<std::string> programCommand(const std::vector<std::string>& argv);

// The same, as a value the removal engine can be given (tests pass their own).
using ProgramRunner = std::function<Result(const std::vector<std::string>& argv, const std::string& input)>;

// The answer for a finished run. Through the prompt program, its status 126 (the user dismissed the
// dialog) gets a text holding "-128", the code callers test for a cancelled prompt.
Result resultOf(const Process::Result& ran, bool throughPrompt, const std::string& program);

// The same, as a value the removal engine can be given (tests pass their own).
using Runner = std::function<Result(const std::string& script)>;

// The argument vector run() uses for the current user.
std::vector<std::string> command(const std::string& script);

}  // namespace AdminRunner
