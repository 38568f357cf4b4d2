/*
 * Builds the argument vector for a privileged run, starts it, and translates the process result
 * for the caller. An effective uid of 0 selects the direct form, anything else puts pkexec in
 * front. run() and runProgram() both end in resultOf(), so failures and dismissed prompts look the
 * same for scripts and programs.
 */
#include "platform/AdminRunner.h"

#include "platform/Process.h"

#include <unistd.h>
#include <vector>

namespace AdminRunner {

namespace {

// pkexec's status when the user dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;

}  // namespace

std::vector<std::string> command(const std::string& script)
{
    if (geteuid() == 0)
        return {"/bin/sh", "-c", script};
    return {"/usr/bin/pkexec", "/bin/sh", "-c", script};
}

Result resultOf(const Process::Result& ran, bool throughPrompt, const std::string& program)
{
    Result out;
    if (!ran.started) {
        out.text = "could not start " + program;
        out.failure = Failure::notStarted;
        return out;
    }
    out.status = ran.exitStatus;
    if (ran.signal != 0)
        out.failure = Failure::killed;
    out.text = ran.err;
    out.out = ran.out;
    // Status 126 is read as a dismissal only when the prompt program was used, since a command run
    // directly may exit with 126 for reasons of its own. The note goes on a line after any error
    // text.
    if (throughPrompt && ran.exitStatus == kPkexecDismissed)
        out.text += (out.text.empty() ? "" : "\n") + std::string("User canceled. (-128)");
    return out;
}

Result run(const std::string& script)
{
    const std::vector<std::string> argv = command(script);
    // The first argument tells which form command() chose: anything but the shell itself means the
    // prompt is in between.
    return resultOf(Process::run(argv), argv.front() != "/bin/sh", argv.front());
}

std::vector<std::string> programCommand(const std::vector<std::string>& argv)
{
    if (geteuid() == 0)
        return argv;
    std::vector<std::string> out = {"/usr/bin/pkexec"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

Result runProgram(const std::vector<std::string>& argv, const std::string& input)
{
    // A relative or empty program path is answered from an empty process result, without starting
    // anything or showing a prompt.
    if (argv.empty() || argv.front().empty() || argv.front()[0] != '/')
        return resultOf(Process::Result {}, false, argv.empty() ? std::string() : argv.front());
    const std::vector<std::string> full = programCommand(argv);
    Process::Options options;
    options.input = input;
    return resultOf(Process::run(full, options), full.front() != argv.front(), full.front());
}

}  // namespace AdminRunner
