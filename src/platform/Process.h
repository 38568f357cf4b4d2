#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs a program with an argument vector (never through a shell), feeding standard input and reading
// standard output and standard error while it runs.
namespace Process {

struct Options {
    std::string input;                                       // written to standard input, then closed
    std::vector<std::pair<std::string, std::string>> env;    // added to (or replacing in) the environment
    std::optional<std::chrono::milliseconds> timeout;        // SIGKILL when it runs longer
    std::string workingDirectory;
};

struct Result {
    bool started = false;     // false when the program could not be executed
    int exitStatus = -1;      // exit status, or -1 when killed by a signal
    int signal = 0;           // the terminating signal
    bool timedOut = false;
    std::string out;
    std::string err;

    bool succeeded() const { return started && exitStatus == 0; }
};

Result run(const std::vector<std::string>& argv, const Options& options = {});

// Quotes a value for a POSIX shell: 'text' with every ' written as '\''.
std::string shellQuote(const std::string& value);

}  // namespace Process
