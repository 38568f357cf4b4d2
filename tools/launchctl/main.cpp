// tidelark-launchctl: loads and unloads launchd jobs on Linux.
//
//   tidelark-launchctl bootstrap system PLIST
//   tidelark-launchctl bootout system/LABEL
//   tidelark-launchctl bootout system PLIST
//   tidelark-launchctl bootout gui/UID PLIST
//
// Where PID 1 is systemd (and the system root is "/"), a job becomes a socket unit and a service unit;
// elsewhere a supervisor holds its socket and starts it on demand. Exit status 0 on success, 3 for a job
// that is not loaded, 5 for any other failure, 64 for a usage error.

#include "LaunchJob.h"
#include "Supervisor.h"

#include "platform/Accounts.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <cstring>
#include <grp.h>
#include <iostream>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

constexpr int kNoSuchJob = 3;
constexpr int kFailed = 5;
constexpr int kUsage = 64;

// An absolute path that is not placed under the system root, which is why useSystemd() insists on
// the root being "/".
const char* kUnitFolder = "/etc/systemd/system";

int usage()
{
    std::cerr << "usage: tidelark-launchctl bootstrap system PLIST\n"
                 "       tidelark-launchctl bootout system/LABEL\n"
                 "       tidelark-launchctl bootout system PLIST\n"
                 "       tidelark-launchctl bootout gui/UID PLIST\n";
    return kUsage;
}

// Returns the status it is given, so a caller can report and leave in one statement.
int fail(const std::string& message, int status = kFailed)
{
    std::cerr << "tidelark-launchctl: " << message << "\n";
    return status;
}

// sd_booted() gives a negative number on error, which counts as no systemd. bootstrap() and
// bootout() both ask here, so a system job is unloaded by the same means that loaded it.
bool useSystemd() { return Paths::systemRoot() == "/" && sd_booted() > 0; }

bool systemctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.timeout = std::chrono::seconds(60);
    return Process::run(argv, options).succeeded();
}

std::string unitPath(const std::string& label, const char* kind) { return std::string(kUnitFolder) + "/" + label + kind; }

// True when the text begins with the marker; a missing or unreadable file is not ours.
bool ourUnit(const std::string& path)
{
    auto text = FileIO::readFile(path, 1 << 20);
    return text && text->rfind(LaunchJobs::kUnitMarker, 0) == 0;
}

// Both paths are checked before either is written, so a foreign unit in the way leaves the folder
// untouched. Units from an earlier bootstrap pass the check and are overwritten.
int bootstrapSystemd(const LaunchJob& job, const std::string& plist)
{
    std::string group;
    if (auto gid = Accounts::adminGroup())
        if (const struct group* g = getgrgid(*gid))
            group = g->gr_name;
    const std::string socket = unitPath(job.label, ".socket");
    const std::string service = unitPath(job.label, ".service");
    for (const std::string& p : {socket, service}) {
        struct stat st {};
        // lstat also notices a symbolic link whose target is missing, which stat would report as
        // absent.
        if (lstat(p.c_str(), &st) == 0 && !ourUnit(p))
            return fail("a unit not written here is in the way: " + p);
    }
    // The service is written first, so a failure there leaves no socket unit without its service.
    if (!FileIO::writeFileAtomically(service, LaunchJobs::serviceUnit(job, plist), 0644)
        || !FileIO::writeFileAtomically(socket, LaunchJobs::socketUnit(job, group, plist), 0644))
        return fail("cannot write the units in " + std::string(kUnitFolder));
    // systemd sees the new files only after the reload. Only the socket is started; the service
    // waits for a connection.
    if (!systemctl({"daemon-reload"}) || !systemctl({"enable", "--now", job.label + ".socket"}))
        return fail("systemctl could not start " + job.label + ".socket");
    return 0;
}

int bootoutSystemd(const std::string& label)
{
    const std::string socket = unitPath(label, ".socket");
    const std::string service = unitPath(label, ".service");
    // One unit of ours is enough to go on, so the remains of a bootstrap that failed halfway can
    // be removed too.
    if (!ourUnit(socket) && !ourUnit(service))
        return fail("no such job: " + label, kNoSuchJob);
    // The socket goes first, as a connection could otherwise start the service again right after
    // its stop. The results are not checked: a unit that is not running must not keep the files
    // from being removed.
    systemctl({"disable", "--now", label + ".socket"});
    systemctl({"stop", label + ".service"});
    for (const std::string& p : {socket, service})
        if (ourUnit(p))
            unlink(p.c_str());
    systemctl({"daemon-reload"});
    return 0;
}

int bootstrap(const std::vector<std::string>& args)
{
    if (args.size() != 2 || args[0] != "system")
        return usage();
    if (geteuid() != 0)
        return fail("the system domain needs root rights", kFailed);
    std::string error;
    auto job = LaunchJobs::read(args[1], &error);
    if (!job)
        return fail(error);
    if (useSystemd())
        return bootstrapSystemd(*job, args[1]);
    if (!Supervisor::start(*job, "system", &error))
        return fail(error);
    return 0;
}

int bootout(const std::vector<std::string>& args)
{
    std::string domain;
    std::string label;
    if (args.size() == 1 && args[0].rfind("system/", 0) == 0) {
        domain = "system";
        // Drops the seven characters of "system/": "system/com.example.job" leaves
        // "com.example.job".
        label = args[0].substr(7);
    } else if (args.size() == 2 && (args[0] == "system" || args[0].rfind("gui/", 0) == 0)) {
        if (args[0] == "system") {
            domain = "system";
        } else {
            // "gui/501" becomes the domain "gui-501". Since the domain is a folder name in the
            // state file's path, only digits pass; ten are enough for the largest 32-bit id,
            // 4294967295.
            const std::string uid = args[0].substr(4);
            if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string::npos)
                return usage();
            domain = "gui-" + uid;
        }
        auto fromPlist = LaunchJobs::readLabel(args[1]);
        if (!fromPlist)
            return fail("cannot read a Label from " + args[1], kNoSuchJob);
        label = *fromPlist;
    } else {
        return usage();
    }
    // The label becomes part of unit and state file paths, so it is checked before either is
    // built. "system/../x" ends here with status 3.
    if (!LaunchJobs::validLabel(label))
        return fail("no such job: " + label, kNoSuchJob);
    if (domain == "system" && geteuid() != 0)
        return fail("the system domain needs root rights", kFailed);
    // A gui domain goes to the supervisor's state files even where systemd runs.
    if (domain == "system" && useSystemd())
        return bootoutSystemd(label);
    switch (Supervisor::stop(domain, label)) {
    case Supervisor::StopResult::Stopped: return 0;
    case Supervisor::StopResult::NoSuchJob: return fail("no such job: " + label, kNoSuchJob);
    case Supervisor::StopResult::Failed: break;
    }
    return fail("could not stop " + label);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // With the command alone, argv + 2 equals argv + argc and the list is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "bootstrap")
        return bootstrap(args);
    if (command == "bootout")
        return bootout(args);
    return usage();
}
