// Times the orphan scan on a synthetic machine: N installed applications (bundles under the system
// root), each with the leftovers applications usually keep in the library folders, plus leftovers of
// N/4 applications that are gone. One child process per N, since the folder table is built once per
// process from HOME. Prints the median of the rounds for each N and how the time grows with N (a scan
// linear in the applications grows about 4 x from 200 to 800).
//
//   bench_orphan_scan [ROUNDS]     (default 9)

#include "platform/FileIO.h"
#include "platform/Plist.h"
#include "removal/LeftoverFinder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each size runs in a forked child that builds its tree, times LeftoverFinder::orphans over it and
// sends the median and the orphan count back as text through a pipe. The parent reads that reply,
// prints the row and keeps the median as the divisor for the next one. The children run one after
// another, so they don't compete while being timed. All trees share one temporary folder, removed
// at the end.
void touch(const std::string& path)
{
    FileIO::writeFileAtomically(path, "x");
}

// Integer division puts four consecutive numbers under one vendor: 4 to 7 all become com.vendor1.
// With 50 applications, vendor12 owns both installed ones (48, 49) and removed ones (50, 51).
std::string idOf(int app)
{
    // Vendors own several applications each, as on a real machine.
    return "com.vendor" + std::to_string(app / 4) + ".app" + std::to_string(app);
}

// Returns the identifiers of the installed applications only. It changes the environment of the
// whole process, so it must run in the child and before the first scan there.
std::set<std::string> buildMachine(const std::string& base, int apps)
{
    const std::string home = base + "/home";
    const std::string root = base + "/root";
    // The last argument overwrites inherited values, which would otherwise keep pointing at the
    // user's real folders.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    setenv("TIDELARK_SYSROOT", root.c_str(), 1);
    FileIO::makeDirectories(base + "/tmp");
    const std::string library = home + "/Library";
    for (const char* folder : {"Preferences", "Preferences/ByHost", "Application Support", "Caches", "LaunchAgents",
                               "Saved Application State", "HTTPStorages", "WebKit", "Containers", "Logs"})
        FileIO::makeDirectories(library + "/" + folder);
    std::set<std::string> installed;
    // Rounded down: 50 applications give 12 removed ones, so the loop runs over 0 to 61.
    const int gone = apps / 4;
    for (int i = 0; i < apps + gone; ++i) {
        const std::string id = idOf(i);
        // Numbers from apps upward get no bundle and no entry in the set, which makes the files
        // below their orphans.
        if (i < apps) {
            installed.insert(id);
            const std::string bundle = root + "/Applications/App" + std::to_string(i) + ".app/Contents";
            FileIO::makeDirectories(bundle + "/MacOS");
            Plist::writeFileAtomically(bundle + "/Info.plist",
                                       PlistValue::makeDictionary({{"CFBundleIdentifier", PlistValue::makeString(id)},
                                                                   {"CFBundleName", PlistValue::makeString("App" + std::to_string(i))}}));
        }
        touch(library + "/Preferences/" + id + ".plist");
        touch(library + "/Preferences/" + id + ".helper.plist");
        FileIO::makeDirectories(library + "/Application Support/" + id);
        FileIO::makeDirectories(library + "/Caches/" + id);
        FileIO::makeDirectories(library + "/Saved Application State/" + id + ".savedState");
        FileIO::makeDirectories(library + "/HTTPStorages/" + id);
        FileIO::makeDirectories(library + "/Containers/" + id);
        // Only every fifth application has an agent: 13 of the 62 when apps is 50.
        if (i % 5 == 0)
            touch(library + "/LaunchAgents/" + id + ".agent.plist");
    }
    return installed;
}

// Needs at least one round, since the median is read from a non-empty list. The count left in
// found is that of the last round.
double medianMs(const std::set<std::string>& installed, int rounds, size_t& found)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        found = LeftoverFinder::orphans(installed).size();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // An even number of rounds takes the upper of the two middle times: 4 rounds pick index 2.
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // A writable array, because mkdtemp fills in the X characters in place and top then points
    // into it.
    char pattern[] = "/tmp/orphan-bench-XXXXXX";
    const char* top = mkdtemp(pattern);
    if (!top) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%-14s %10s %12s %8s\n", "applications", "median", "/ previous", "found");
    double previous = 0;
    for (const int apps : {50, 200, 800}) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const auto installed = buildMachine(std::string(top) + "/n" + std::to_string(apps), apps);
            size_t found = 0;
            const double ms = medianMs(installed, rounds, found);
            const std::string line = std::to_string(ms) + " " + std::to_string(found);
            (void)!write(fds[1], line.data(), line.size());
            // Leaves without flushing stdio: a table header still buffered at the fork would
            // otherwise be printed again by the child.
            _exit(0);
        }
        // Without closing this copy, the read would wait forever if the child died before writing.
        close(fds[1]);
        // Zeroed, with the last byte kept out of the read, so sscanf finds a terminator.
        char buf[128] = {};
        (void)!read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        double ms = 0;
        size_t found = 0;
        std::sscanf(buf, "%lf %zu", &ms, &found);
        if (previous > 0)
            std::printf("%-14d %7.1f ms %11.2fx %8zu\n", apps, ms, ms / previous, found);
        else
            std::printf("%-14d %7.1f ms %12s %8zu\n", apps, ms, "", found);
        previous = ms;
    }
    const std::string cleanup = std::string("rm -rf '") + top + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
