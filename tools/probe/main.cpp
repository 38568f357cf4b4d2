// tidelark-probe: the core's functions on the real file system, as a command line with JSON output.

#include "Probe.h"

#include <algorithm>
#include <iostream>

namespace {

// Looks up the first argument among Probe::commands() and returns the handler's result as the exit
// code. Requests for help are answered before any handler runs, so "--help" anywhere after a
// command name has no side effects. A missing or unknown command prints the help on standard error
// and returns 2, which keeps standard output for results; printHelp takes the stream for that
// reason.
void printHelp(std::ostream& out)
{
    out << "usage: tidelark-probe COMMAND [ARGS]\n\n"
           "Prints JSON on standard output; exit 0, or 2 for a usage error.\n"
           "Text that is not valid UTF-8 (file names) is written with \\udcXX escapes, one per byte.\n\n"
           "Commands:\n";
    // Sorted as a copy, because the language does not fix the order in which static objects of
    // different source files register.
    std::vector<Probe::Command> sorted = Probe::commands();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : sorted) {
        out << "  " << c.usage << "\n";
        if (!c.summary.empty())
            out << "      " << c.summary << "\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printHelp(std::cerr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(std::cout);
        return 0;
    }
    for (const auto& c : Probe::commands()) {
        if (c.name != name)
            continue;
        // Skips the program and command names. With a command alone argc is 2, so the range is
        // empty.
        Probe::Args args(argv + 2, argv + argc);
        if (std::find(args.begin(), args.end(), "--help") != args.end()) {
            std::cout << "usage: tidelark-probe " << c.usage << "\n";
            if (!c.summary.empty())
                std::cout << c.summary << "\n";
            return 0;
        }
        return c.handler(args);
    }
    std::cerr << "tidelark-probe: unknown command \"" << name << "\"\n";
    printHelp(std::cerr);
    return 2;
}
