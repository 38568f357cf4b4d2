/*
 * Decides whether a process belongs to the running desktop session's foundations, and whether it
 * is a root daemon from outside any login. identityOf() and the second loginOf() gather facts from
 * a process's /proc folder; isEssential(), the first loginOf() and isSystemDaemon() judge plain
 * values and read nothing themselves. The table is matched by program name, in one case together
 * with an argument.
 */
#include "platform/EssentialProcesses.h"

#include "platform/PathText.h"
#include "platform/ProcFs.h"

#include <algorithm>

namespace EssentialProcesses {

namespace {

constexpr size_t kCommLength = 15;  // TASK_COMM_LEN less its terminating zero

}  // namespace

const std::vector<Entry>& table()
{
    static const std::vector<Entry> entries {
        // Compositors, shells and window managers: under Wayland the compositor holds every window.
        {"gnome-shell", {}}, {"mutter", {}}, {"kwin_wayland", {}}, {"kwin_x11", {}}, {"kwin_wayland_wrapper", {}},
        {"plasmashell", {}}, {"sway", {}}, {"Hyprland", {}}, {"weston", {}}, {"xfwm4", {}}, {"xfdesktop", {}},
        {"xfce4-panel", {}}, {"marco", {}}, {"muffin", {}}, {"cinnamon", {}}, {"budgie-wm", {}}, {"openbox", {}},
        {"labwc", {}}, {"wayfire", {}}, {"river", {}}, {"niri", {}}, {"enlightenment", {}}, {"i3", {}},
        {"metacity", {}}, {"fluxbox", {}}, {"icewm", {}}, {"lxqt-panel", {}}, {"pcmanfm-qt", {}},
        // Display servers.
        {"Xorg", {}}, {"X", {}}, {"Xwayland", {}},
        // Session managers and the programs that start a session.
        {"gnome-session-binary", {}}, {"gnome-session", {}}, {"gnome-session-ctl", {}}, {"ksmserver", {}},
        {"plasma_session", {}}, {"startplasma-wayland", {}}, {"startplasma-x11", {}}, {"xfce4-session", {}},
        {"lxsession", {}}, {"lxqt-session", {}}, {"mate-session", {}}, {"cinnamon-session", {}},
        {"budgie-session", {}},
        // The user's service manager and the session bus.
        {"systemd", "--user"}, {"dbus-daemon", {}}, {"dbus-broker", {}}, {"dbus-broker-launch", {}},
        // Sound servers.
        {"pipewire", {}}, {"pipewire-pulse", {}}, {"wireplumber", {}}, {"pulseaudio", {}},
        // Display managers and their session helpers.
        {"gdm", {}}, {"gdm3", {}}, {"gdm-session-worker", {}}, {"gdm-wayland-session", {}}, {"gdm-x-session", {}},
        {"sddm", {}}, {"sddm-helper", {}}, {"lightdm", {}}, {"lxdm", {}}, {"lxdm-binary", {}}, {"xdm", {}},
        {"slim", {}}, {"ly", {}},
        // Polkit agents: without one no administrator prompt appears.
        {"polkit-gnome-authentication-agent-1", {}}, {"polkit-kde-authentication-agent-1", {}},
        {"polkit-mate-authentication-agent-1", {}}, {"lxpolkit", {}}, {"lxqt-policykit-agent", {}},
        {"xfce-polkit", {}}, {"mate-polkit", {}},
    };
    return entries;
}

Identity identityOf(const ProcFs::ProcessDir& dir)
{
    Identity id;
    // Each of the three facts may be unreadable on its own; a missing one stays empty, and
    // isEssential() works with what is left.
    id.executable = dir.exe();
    if (const auto stat = dir.stat())
        id.comm = stat->comm;
    if (auto arguments = dir.cmdline())
        id.arguments = std::move(*arguments);
    return id;
}

bool isEssential(const Identity& identity)
{
    const std::string executable = identity.executable ? PathText::lastComponent(*identity.executable) : std::string();
    const std::string first = identity.arguments.empty() ? std::string() : PathText::lastComponent(identity.arguments.front());
    for (const Entry& e : table()) {
        bool named = false;
        // A known executable decides alone, because a process can choose its first argument and
        // its comm name freely. Only without it do those two count. The kernel cuts comm to 15
        // characters, so the table's name is cut likewise: "gnome-session-binary" is compared as
        // "gnome-session-b".
        if (!executable.empty())
            named = executable == e.name;
        else
            named = first == e.name || (!identity.comm.empty() && identity.comm == e.name.substr(0, kCommLength));
        if (!named)
            continue;
        if (e.argument.empty())
            return true;
        const auto& args = identity.arguments;
        // The search skips the program's own name, and the size check keeps begin() + 1 valid for
        // an empty list. "systemd --user" matches, while a systemd without that argument goes on
        // through the table and ends as not essential.
        if (args.size() > 1 && std::find(args.begin() + 1, args.end(), e.argument) != args.end())
            return true;
    }
    return false;
}

Login loginOf(std::optional<uint64_t> loginUid, const std::optional<std::string>& cgroup)
{
    // A readable login uid settles the matter, and the control group is not consulted. The
    // kNoLoginUid value means that no login ever set one.
    if (loginUid)
        return *loginUid == ProcFs::kNoLoginUid ? Login::outside : Login::inSession;
    // Without audit support, the control group that logind gives each session and user manager.
    if (!cgroup)
        return Login::unknown;
    // "/user.slice/user-1000.slice/session-2.scope" is in a session, "/system.slice/cron.service"
    // is outside.
    return cgroup->starts_with("/user.slice/") ? Login::inSession : Login::outside;
}

Login loginOf(const ProcFs::ProcessDir& dir) { return loginOf(dir.loginUid(), dir.cgroup()); }

bool isSystemDaemon(uid_t realUid, Login process, Login self)
{
    // Being outside a login tells something only when this program is itself inside one; if it is
    // outside too, or either side is unknown, the answer is false.
    return realUid == 0 && self == Login::inSession && process == Login::outside;
}

}  // namespace EssentialProcesses
