#pragma once

#include "platform/Plist.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Builders for the removal fixtures: library folders of the fake home and of the system root,
// application bundles with XML or binary Info.plist files and signed-looking Mach-O executables, launchd
// property lists and crash reports.
namespace Fixtures {

// ~/Library/<sub> of the fake home, and <root>/<absolute> of the fake system root.
std::string userLibrary(const std::string& sub);
std::string system(const std::string& absolute);

// Writes a property list as XML or binary; returns the path.
std::string writePlist(const std::string& path, const PlistValue& value, bool binary = false);

// A Mach-O executable whose embedded signature carries the team identifier, built byte by byte.
struct MachOOptions {
    std::optional<std::string> team = "ABCDE12345";
    uint32_t codeDirectoryVersion = 0x20400;
    bool bigEndian = false;       // a thin binary in the other byte order
    bool is64 = true;
    bool signature = true;        // false: no LC_CODE_SIGNATURE at all
};
std::string machO(const MachOOptions& options = {});

// A fat binary of the given slices; each pair is (CPU type, slice bytes).
std::string fatMachO(const std::vector<std::pair<uint32_t, std::string>>& slices, bool wide = false);

constexpr uint32_t kCpuX86_64 = 0x01000007;
constexpr uint32_t kCpuArm64 = 0x0100000c;

// An application bundle: folder/<fileName> with Contents/Info.plist (when `info` is a dictionary) and
// Contents/MacOS/<executable> holding `executable` bytes (when given).
struct App {
    App(std::string fileName_, PlistValue info_ = PlistValue::makeDictionary(), bool binaryInfo_ = false,
        std::optional<std::string> executableName_ = {}, std::optional<std::string> executable_ = {})
        : fileName(std::move(fileName_)), info(std::move(info_)), binaryInfo(binaryInfo_),
          executableName(std::move(executableName_)), executable(std::move(executable_))
    {
    }
    std::string fileName;                       // "Foo.app"
    PlistValue info;
    bool binaryInfo;
    std::optional<std::string> executableName;  // defaults to CFBundleExecutable, else the bundle's name
    std::optional<std::string> executable;
};
std::string makeApp(const std::string& folder, const App& app);

// A typical Info.plist.
PlistValue info(const std::string& bundleID, const std::string& name = {}, const std::string& version = {});

// A launchd property list with a label, program arguments and associated bundle identifiers.
std::string launchdPlist(const std::string& path, const std::string& label, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& associated = {});

// Copies a helper program built beside the tests (for example "tidelark-test-quits") into a new bundle
// folder/<fileName>/Contents/MacOS/ with the identifier in its Info.plist, starts it and waits until it
// runs from there. Returns its pid (a child of the test), or -1.
pid_t startApp(const std::string& folder, const std::string& fileName, const std::string& bundleID,
               const std::string& helper, const std::vector<std::string>& setprivPrefix = {});

// Waits for a child started by startApp; returns the signal that ended it (0 when it exited, -1 when it
// still runs after `timeoutMs`).
int waitForSignal(pid_t pid, int timeoutMs);

// A forked copy of the test program that waits, keeping its number, until told to exec `argv` (looked up
// in PATH when it has no slash); killed and collected by the destructor whatever the test's outcome.
struct ExecOnCue {
    pid_t pid = -1;

    explicit ExecOnCue(std::vector<std::string> argv);
    ~ExecOnCue();
    ExecOnCue(const ExecOnCue&) = delete;
    ExecOnCue& operator=(const ExecOnCue&) = delete;

    // Tells it to, then waits up to 5 s until `running` says the program runs there; false if it never did.
    bool exec(const std::function<bool()>& running);
    // Kills and collects it.
    void end();

private:
    int m_go = -1;  // the pipe's end that tells it
};

}  // namespace Fixtures
