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

Result run(const std::string& script)
{
    const std::vector<std::string> argv = command(script);
    const Process::Result r = Process::run(argv);
    Result out;
    if (!r.started) {
        out.text = "could not start " + argv.front();
        return out;
    }
    out.status = r.exitStatus;
    out.text = r.err;
    // The callers recognise a cancelled prompt by the code the platform's own dialog reports for it.
    if (argv.front() != "/bin/sh" && r.exitStatus == kPkexecDismissed)
        out.text += (out.text.empty() ? "" : "\n") + std::string("User canceled. (-128)");
    return out;
}

}  // namespace AdminRunner
