#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ProcFs {
class ProcessDir;
}

// The processes a Linux desktop session stands on: its compositor or shell, the display server, the
// session manager, the user's service manager, the session bus, the sound server, the display manager
// and the polkit agent. Quitting or slowing one down can end the session or freeze the screen, so the
// memory tab refuses them and the heat guard never offers them. One table for both.
namespace EssentialProcesses {

// What /proc tells of a process's name: the executable's path where it can be read (another user's is
// not), the kernel's short name (cut to 15 bytes) and the arguments.
struct Identity {
    std::optional<std::string> executable;
    std::string comm;
    std::vector<std::string> arguments;
};
Identity identityOf(const ProcFs::ProcessDir& dir);

// One row of the table: a program's name, and an argument it must carry when the same program also
// runs as something else ("systemd" is the user's service manager only with "--user").
struct Entry {
    std::string_view name;
    std::string_view argument;
};
const std::vector<Entry>& table();

// Whether the process is one of the table's: by the executable's file name, else by the first
// argument's file name or the short name, which the kernel cuts to 15 bytes ("gnome-session-b").
bool isEssential(const Identity& identity);

// Where a process stands with respect to login sessions: a loginuid set by a login, else a control
// group inside a user's slice.
enum class Login { inSession, outside, unknown };
Login loginOf(std::optional<uint64_t> loginUid, const std::optional<std::string>& cgroup);
Login loginOf(const ProcFs::ProcessDir& dir);

// A system daemon as a program running as root sees it: a root process outside any login session,
// told only while the program itself runs inside one (outside one, as under a service manager or in a
// container, nothing tells the two apart).
bool isSystemDaemon(uid_t realUid, Login process, Login self);

}  // namespace EssentialProcesses
