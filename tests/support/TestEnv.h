#pragma once

#include "platform/Json.h"
#include "platform/Process.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The environment every test program starts in: a fresh temporary folder holding a fake home (HOME and
// the XDG folders point into it), a private temporary folder (TMPDIR) and a system root
// (TIDELARK_SYSROOT); TIDELARK_LANG is "pt" and the locale C.UTF-8. Set up by the shared test main before
// any test runs; removed at exit.
//
// Every test starts in that state, whatever the tests before it did: after each test its child processes
// are ended, the environment variables and the interface language are put back, everything below base
// is removed (kept below base/kept/<Suite.Test> when TIDELARK_KEEP_TEST_FILES is set) and the same
// folders are made again, empty, with the settings read afresh. The paths stay the same, because the
// program reads the home folder and the system root once.
namespace TestEnv {

// Registers the per-test reset with GoogleTest; the shared mains call it after InitGoogleTest.
void isolateEachTest();

// Ends every process this one started that still runs (and their own children), then collects them.
// Run after each test, so a test that fails half way leaves no fixture program behind.
void endChildProcesses();

const std::string& base();      // the temporary folder (mode 0755, so an unprivileged user can enter)
const std::string& home();      // base/home
const std::string& root();      // base/root
const std::string& tmp();       // base/tmp (mode 0700)

// A new empty folder below base, with a unique name starting with `prefix`.
std::string makeFolder(const std::string& prefix);

// Writes a file (creating its folders); returns the path.
std::string writeFile(const std::string& path, const std::string& bytes = {});

// Creates a folder and its parents; returns the path.
std::string makeDirs(const std::string& path);

// The folder holding the test programs (where helper programs built beside them live).
std::string binaryFolder();

// The descriptors this process holds now (the listing's own left out), to show that a piece of code
// leaves none open behind it.
std::set<int> openDescriptors();

// Runs the probe built beside the tests, as a new user would, with `env` added to the environment.
// Expects `expectedStatus`; gives its JSON output, or for an expected failure its error text as a string.
JsonValue probe(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
                int expectedStatus = 0);

// The unprivileged user and group the tests act as.
constexpr unsigned kNobody = 65534;

// True when the tests can act as the unprivileged user 65534 (they run as root).

// True when a program started through setpriv as user 65534 actually runs (on some machines the system's
// libraries are closed to other users).
bool canRunProgramUnprivileged();
bool canRunUnprivileged();

// The outcome of work done as another user.
struct UnprivilegedResult {
    bool ran = false;     // false when the identity could not be taken
    int status = -1;      // the child's exit status
    std::string output;   // what the work returned
};

// Runs `work` in a forked child that has dropped to uid/gid 65534 with no supplementary groups, as
// `setpriv --reuid=65534 --regid=65534 --clear-groups` would, and returns the text the work returned.
// The code under test is already in memory, so this works even where the unprivileged user may not
// read the system's libraries (some sandboxes keep /usr private). Call it while no other thread runs.
UnprivilegedResult runUnprivileged(const std::function<std::string()>& work, unsigned groupId = kNobody,
                                   const std::vector<unsigned>& extraGroups = {});

// Runs argv under setpriv as user 65534.
Process::Result runProgramUnprivileged(const std::vector<std::string>& argv, const Process::Options& options = {});

// A data folder, and so a home Trash, of the test's own while it lives: what one test trashed is never
// counted by another. The earlier one comes back when it ends.
class OwnDataHome {
public:
    OwnDataHome();
    ~OwnDataHome();
    OwnDataHome(const OwnDataHome&) = delete;
    OwnDataHome& operator=(const OwnDataHome&) = delete;

private:
    std::string m_saved;
};

}  // namespace TestEnv
