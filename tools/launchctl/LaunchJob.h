#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A launchd job as tidelark-launchctl runs it: read from its property list, with its absolute paths
// resolved under the system root.
struct LaunchJob {
    std::string label;
    std::vector<std::string> arguments;                        // the program first
    std::string socketName;                                    // "Listener"
    std::string socketPath;
    mode_t socketMode = 0660;
    std::vector<std::pair<std::string, std::string>> environment;
};

namespace LaunchJobs {

// A label usable as a file and unit name: letters, digits, ".", "-" and "_", not starting with ".".
bool validLabel(const std::string& label);

// The job of a property list; none with a message in `error` when it cannot be run here.
std::optional<LaunchJob> read(const std::string& plistPath, std::string* error);

// Just the label of a property list.
std::optional<std::string> readLabel(const std::string& plistPath);

// systemd units for the job: a socket unit handing its descriptor over under the socket's name, and the
// service it starts.
std::string socketUnit(const LaunchJob& job, const std::string& groupName, const std::string& plistPath);
std::string serviceUnit(const LaunchJob& job, const std::string& plistPath);

// The first line of every unit written here, so bootout removes only units it wrote.
inline constexpr const char* kUnitMarker = "# Written by tidelark-launchctl";

}  // namespace LaunchJobs
