// The desktop session's own processes and the system's daemons: never offered for quitting, read from
// /proc fixtures as the kernel writes them.

#include "ProcFixture.h"
#include "memory/ProcessMemory.h"
#include "platform/EssentialProcesses.h"
#include "platform/ProcFs.h"

#include <gtest/gtest.h>

namespace {

using EssentialProcesses::Identity;
using EssentialProcesses::Login;
using ProcessMemory::Access;
using ProcessMemory::Role;

// Builds a command line as /proc gives it, with a zero byte after each argument, the last one
// included. The zero is added as a character because it would end a C string.
std::string args(std::initializer_list<const char*> list)
{
    std::string out;
    for (const char* a : list)
        out += std::string(a) + '\0';
    return out;
}

TEST(EssentialProcesses, ByTheNamesProcGives)
{
    // An identity is the executable's path, the short name and the arguments; a missing path
    // stands for one that could not be read. Where the path is known it decides alone, so a Python
    // program calling itself gnome-shell is not essential. Names must match whole, except that the
    // kernel's cut to 15 bytes is allowed for: "gnome-session-binary" arrives as
    // "gnome-session-b". For systemd, --user must come after the program's own name.
    const struct {
        const char* what;
        Identity identity;
        bool essential;
    } cases[] = {
        {"the shell by its executable", {"/usr/bin/gnome-shell", "gnome-shell", {"/usr/bin/gnome-shell"}}, true},
        {"the session manager, its short name cut to 15 bytes",
         {std::nullopt, "gnome-session-b", {}}, true},
        {"the session manager by its executable", {"/usr/libexec/gnome-session-binary", "gnome-session-b", {}}, true},
        {"a compositor run by another user, by its first argument",
         {std::nullopt, "kwin_wayland", {"/usr/bin/kwin_wayland", "--xwayland"}}, true},
        {"the display server", {"/usr/lib/xorg/Xorg", "Xorg", {"/usr/lib/xorg/Xorg", ":0"}}, true},
        {"Xwayland", {"/usr/bin/Xwayland", "Xwayland", {"/usr/bin/Xwayland", ":0"}}, true},
        {"the user's service manager", {"/usr/lib/systemd/systemd", "systemd", {"/lib/systemd/systemd", "--user"}}, true},
        {"the system's service manager is another program", {"/usr/lib/systemd/systemd", "systemd", {"/sbin/init"}}, false},
        {"systemd's first argument alone is not --user", {std::nullopt, "systemd", {"--user"}}, false},
        {"the session bus", {"/usr/bin/dbus-daemon", "dbus-daemon", {"/usr/bin/dbus-daemon", "--session"}}, true},
        {"the sound server", {"/usr/bin/pipewire", "pipewire", {"/usr/bin/pipewire"}}, true},
        {"wireplumber", {"/usr/bin/wireplumber", "wireplumber", {}}, true},
        {"a polkit agent, cut by the kernel",
         {std::nullopt, "polkit-gnome-au", {"/usr/libexec/polkit-gnome-authentication-agent-1"}}, true},
        {"the display manager", {std::nullopt, "gdm3", {"/usr/sbin/gdm3"}}, true},
        {"a program whose name only begins like the shell's",
         {"/usr/libexec/gnome-shell-calendar-server", "gnome-shell-cal", {}}, false},
        {"the executable decides where it can be read", {"/usr/bin/python3", "gnome-shell", {"gnome-shell"}}, false},
        {"an editor", {"/usr/bin/gedit", "gedit", {"/usr/bin/gedit"}}, false},
        {"nothing known", {std::nullopt, "", {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EssentialProcesses::isEssential(c.identity), c.essential) << c.what;
}

TEST(EssentialProcesses, LoginSessionsAndDaemons)
{
    // A login uid that is set settles the matter, even 0 and even against a control group under
    // system.slice.
    EXPECT_EQ(EssentialProcesses::loginOf(1000, std::nullopt), Login::inSession);
    EXPECT_EQ(EssentialProcesses::loginOf(0, "/system.slice/x.service"), Login::inSession);
    // The "no login" value also outweighs the control group, here one that looks like a session.
    EXPECT_EQ(EssentialProcesses::loginOf(ProcFs::kNoLoginUid, "/user.slice/user-1000.slice/session-2.scope"),
              Login::outside);
    // Without a login uid the control group is the fallback: a session scope means inside, a
    // system service means outside, and with neither the answer stays unknown.
    EXPECT_EQ(EssentialProcesses::loginOf(std::nullopt, "/user.slice/user-1000.slice/session-2.scope"), Login::inSession);
    EXPECT_EQ(EssentialProcesses::loginOf(std::nullopt, "/system.slice/cron.service"), Login::outside);
    EXPECT_EQ(EssentialProcesses::loginOf(std::nullopt, std::nullopt), Login::unknown);

    // The arguments are the process's owner, its login state and the program's own login state.
    // Only a root process known to be outside, judged by a program known to be inside a session,
    // is a daemon; an unknown on either side gives no.
    EXPECT_TRUE(EssentialProcesses::isSystemDaemon(0, Login::outside, Login::inSession));
    EXPECT_FALSE(EssentialProcesses::isSystemDaemon(0, Login::inSession, Login::inSession));
    EXPECT_FALSE(EssentialProcesses::isSystemDaemon(0, Login::unknown, Login::inSession));
    EXPECT_FALSE(EssentialProcesses::isSystemDaemon(1000, Login::outside, Login::inSession));
    // Run outside any session itself, the program cannot tell its own processes from the daemons.
    EXPECT_FALSE(EssentialProcesses::isSystemDaemon(0, Login::outside, Login::outside));
    EXPECT_FALSE(EssentialProcesses::isSystemDaemon(0, Login::outside, Login::unknown));
}

TEST(EssentialProcesses, RolesOnAProcFixture)
{
    ProcFixture proc;
    constexpr pid_t self = 50;
    ProcFixture::Process me;
    me.pid = self;
    // The program's own entry carries a login uid, which places it inside a session. Without that,
    // none of the daemons below could be recognised.
    me.loginUid = 1000;
    proc.process(me);

    // Writes one process into the fixture and returns its identity. The start time is 9000 plus
    // the pid, so cron, pid 101, gets 9101; pid and start time together name a process.
    const auto make = [&](int pid, unsigned uid, std::optional<uint64_t> loginUid, std::optional<std::string> cgroup,
                          std::optional<std::string> exe, std::string comm, std::optional<std::string> cmdline) {
        ProcFixture::Process p;
        p.pid = pid;
        p.uid = uid;
        p.loginUid = loginUid;
        p.cgroup = std::move(cgroup);
        p.exe = std::move(exe);
        p.comm = std::move(comm);
        p.cmdline = std::move(cmdline);
        p.startTime = 9000 + static_cast<uint64_t>(pid);
        proc.process(p);
        return RunningApps::ProcessID {pid, p.startTime};
    };
    const auto cron = make(101, 0, ProcFs::kNoLoginUid, std::nullopt, "/usr/sbin/cron", "cron", args({"/usr/sbin/cron"}));
    const auto rootBuild = make(102, 0, 1000, std::nullopt, "/usr/bin/make", "make", args({"make"}));
    // No login uid here or in the next process, so only the control group can separate the daemon
    // from root's work in a session.
    const auto noAudit = make(103, 0, std::nullopt, "/system.slice/cups.service", "/usr/sbin/cupsd", "cupsd", std::nullopt);
    const auto noAuditSession = make(104, 0, std::nullopt, "/user.slice/user-0.slice/session-3.scope", "/usr/bin/cc",
                                     "cc", std::nullopt);
    const auto shell = make(105, 1000, 1000, std::nullopt, "/usr/bin/gnome-shell", "gnome-shell", args({"/usr/bin/gnome-shell"}));
    // The executable is missing, as it is for a process whose link may not be read, so the first
    // argument and --user have to identify it.
    const auto userManager = make(106, 1000, 1000, std::nullopt, std::nullopt, "systemd", args({"/lib/systemd/systemd", "--user"}));
    // Outside any session but owned by an ordinary user, which tests the owner rule on its own.
    const auto userDaemonLike = make(107, 1000, ProcFs::kNoLoginUid, std::nullopt, "/usr/bin/tool", "tool", std::nullopt);

    // The same process can have different roles depending on who runs the program: cron is a
    // system daemon for root and ordinary for uid 1000. Essential processes keep their role under
    // both. A pid with another start time, such as 101 with 9102, counts as a reused number and
    // gets no special role, and neither does a process that is gone.
    const struct {
        const char* what;
        RunningApps::ProcessID id;
        uid_t ownUid;
        Role role;
    } cases[] = {
        {"as root, a root daemon outside any session", cron, 0, Role::systemDaemon},
        {"as root, root's work in a login session", rootBuild, 0, Role::ordinary},
        {"as root, without audit the control group tells", noAudit, 0, Role::systemDaemon},
        {"as root, without audit, inside a session scope", noAuditSession, 0, Role::ordinary},
        {"as a user, a root daemon is refused by its owner instead", cron, 1000, Role::ordinary},
        {"the shell", shell, 1000, Role::essential},
        {"the shell, as root too", shell, 0, Role::essential},
        {"the user's service manager, its executable unreadable", userManager, 1000, Role::essential},
        {"a user's process outside a session is no system daemon", userDaemonLike, 0, Role::ordinary},
        {"another start time is another process", {cron.pid, cron.startTime + 1}, 0, Role::ordinary},
        {"a process that is gone", {999, 1}, 0, Role::ordinary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessMemory::roleOf(c.id, proc.root(), c.ownUid, self), c.role) << c.what;

    // Root run outside any session: nothing is told apart.
    ProcFixture::Process outside = me;
    outside.loginUid = ProcFs::kNoLoginUid;
    ProcFixture other;
    other.process(outside);
    ProcFixture::Process daemon;
    daemon.pid = 101;
    daemon.loginUid = ProcFs::kNoLoginUid;
    // The start time must equal cron's, or the lookup would find another process and return
    // ordinary for the wrong reason.
    daemon.startTime = cron.startTime;
    other.process(daemon);
    EXPECT_EQ(ProcessMemory::roleOf(cron, other.root(), 0, self), Role::ordinary);
}

TEST(EssentialProcesses, WhyCannotQuitRefusesThem)
{
    // These are the texts the user reads, compared whole, so a change of wording in the program
    // has to be made here too.
    const char* essential = "Faz parte do macOS e mantém a tela, o Dock ou a sua sessão funcionando. Encerrar pode "
                            "travar a tela ou fechar tudo o que está aberto.";
    const char* system = "É um processo do sistema. O macOS não deixa outros apps encerrá-lo e, se ele parasse, o "
                         "próprio macOS o abriria de novo. A memória dele volta sozinha quando não é mais necessária.";
    // One essential process is enough to refuse the whole row. A system daemon refuses it only
    // when no other process in the row may be quit, so a daemon beside an ordinary process gives
    // no reason.
    const struct {
        const char* what;
        std::vector<Role> roles;
        const char* expected;
    } cases[] = {
        {"the shell, which this user could signal", {Role::essential}, essential},
        {"one essential process among ordinary ones", {Role::ordinary, Role::essential}, essential},
        {"a system daemon root could signal", {Role::systemDaemon}, system},
        {"a daemon beside a process that may be quit", {Role::systemDaemon, Role::ordinary}, nullptr},
        {"an ordinary process", {Role::ordinary}, nullptr},
    };
    for (const auto& c : cases) {
        // Every case uses the same name and path, and the ordinary row is still not refused, so
        // the roles decide and not the name.
        MemoryConsumer row("k", "gnome-shell-x", "/usr/bin/x", false);
        for (size_t i = 0; i < c.roles.size(); ++i) {
            // Pids count up from 10 so that the role callback can turn a pid back into its place
            // in the list: pid 11 is the second role.
            row.pids.push_back(static_cast<int32_t>(10 + i));
            row.processes.push_back({static_cast<int32_t>(10 + i), 1});
        }
        ProcessMemory::QuitContext context;
        // A pid outside the row, so that no process in it is the program itself.
        context.ownPid = 77;
        // Every process may be signalled, which leaves the role as the only ground for a refusal.
        context.access = [](const RunningApps::ProcessID&) { return Access::allowed; };
        context.role = [&](const RunningApps::ProcessID& id) { return c.roles[static_cast<size_t>(id.pid - 10)]; };
        const auto reason = ProcessMemory::whyCannotQuit(row, context);
        if (c.expected)
            EXPECT_EQ(reason, std::optional<std::string>(c.expected)) << c.what;
        else
            EXPECT_FALSE(reason) << c.what;
    }
}

}  // namespace
