#include "TestEnv.h"

#include "platform/FileIO.h"
#include "platform/Json.h"
#include "platform/PathText.h"
#include "platform/Paths.h"

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestEnv {

namespace {

std::string g_base;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // Undo what tests may have done to make entries unreadable or immutable-looking.
    chmod(path, 0700);
    remove(path);
    return 0;
}

void cleanUp()
{
    if (g_base.empty() || std::getenv("TIDELARK_KEEP_TEST_FILES"))
        return;
    // chmod first so unreadable fixture folders can be walked.
    nftw(g_base.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
             if (type == FTW_D || type == FTW_DNR)
                 chmod(p, 0700);
             (void)st;
             return 0;
         }, 32, FTW_PHYS);
    nftw(g_base.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

struct Setup {
    Setup()
    {
        char tmpl[] = "/tmp/tidelark-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made)
            std::abort();
        g_base = made;
        chmod(made, 0755);
        mkdir((g_base + "/home").c_str(), 0755);
        mkdir((g_base + "/root").c_str(), 0755);
        for (const char* sub : {"/home/.cache", "/home/.config", "/home/.local", "/home/.local/share"})
            mkdir((g_base + sub).c_str(), 0755);
        mkdir((g_base + "/tmp").c_str(), 0700);
        setenv("HOME", (g_base + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_base + "/home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (g_base + "/home/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (g_base + "/home/.cache").c_str(), 1);
        setenv("TMPDIR", (g_base + "/tmp").c_str(), 1);
        setenv("TIDELARK_SYSROOT", (g_base + "/root").c_str(), 1);
        // Portuguese, the program's own language, unless a test says otherwise; the locale is neutral so
        // results do not depend on the machine's settings.
        setenv("TIDELARK_LANG", "pt", 1);
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"})
            unsetenv(var);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("TIDELARK_SMC_EMULATOR");
        unsetenv("TIDELARK_APPLESMC_DIR");
        // The machine's own hardware monitors stay out of the tests, which name their folders.
        setenv("TIDELARK_HWMON_DIR", (g_base + "/no-hwmon").c_str(), 1);
        std::atexit(cleanUp);
        std::at_quick_exit(cleanUp);  // the Qt test programs end through quick_exit
    }
};

const Setup& setup()
{
    static const Setup s;
    return s;
}

// Runs before main: every static cache (home, system root) sees the test environment.
const Setup& g_setup = setup();

}  // namespace

const std::string& base() { setup(); return g_base; }

const std::string& home()
{
    static const std::string h = base() + "/home";
    return h;
}

const std::string& root()
{
    static const std::string r = base() + "/root";
    return r;
}

const std::string& tmp()
{
    static const std::string t = base() + "/tmp";
    return t;
}

std::string makeFolder(const std::string& prefix)
{
    static std::atomic<int> counter {0};
    std::string path = base() + "/" + prefix + "-" + std::to_string(counter++);
    FileIO::makeDirectories(path);
    return path;
}

std::string writeFile(const std::string& path, const std::string& bytes)
{
    FileIO::makeDirectories(PathText::deletingLastComponent(path));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    return path;
}

std::string makeDirs(const std::string& path)
{
    FileIO::makeDirectories(path);
    return path;
}

std::string binaryFolder() { return Paths::executableFolder(); }

JsonValue probe(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                int expectedStatus)
{
    std::vector<std::string> argv = {binaryFolder() + "/tidelark-probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options o;
    o.env = env;
    const auto r = Process::run(argv, o);
    EXPECT_EQ(r.exitStatus, expectedStatus) << r.err;
    if (expectedStatus != 0)
        return JsonValue::string(r.err);
    auto json = Json::parse(r.out);
    EXPECT_TRUE(json) << r.out;
    return json.value_or(JsonValue());
}

std::set<int> openDescriptors()
{
    std::set<int> out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return out;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            out.insert(std::atoi(e->d_name));
    out.erase(dirfd(dir));
    closedir(dir);
    return out;
}

bool canRunUnprivileged() { return geteuid() == 0; }

UnprivilegedResult runUnprivileged(const std::function<std::string()>& work, unsigned groupId,
                                   const std::vector<unsigned>& extraGroups)
{
    UnprivilegedResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        std::vector<gid_t> groups(extraGroups.begin(), extraGroups.end());
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(groupId, groupId, groupId) != 0
            || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(125);
        const std::string out = work();
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.ran = result.status != 125;
    return result;
}

bool canRunProgramUnprivileged()
{
    // Tried once for real: on some machines user 65534 cannot even load a program (a /usr closed to
    // others), and the cases must then be skipped rather than fail.
    static const bool possible = [] {
        if (geteuid() != 0 || (access("/usr/bin/setpriv", X_OK) != 0 && access("/bin/setpriv", X_OK) != 0))
            return false;
        return runProgramUnprivileged({"/bin/true"}).succeeded();
    }();
    return possible;
}

Process::Result runProgramUnprivileged(const std::vector<std::string>& argv, const Process::Options& options)
{
    std::vector<std::string> full = {access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "/bin/setpriv",
                                     "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return Process::run(full, options);
}

}  // namespace TestEnv
