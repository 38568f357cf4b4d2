#include "TestEnv.h"

#include "platform/FileIO.h"
#include "platform/Json.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/ProcFs.h"
#include "platform/Settings.h"
#include "text/Localization.h"

#include <algorithm>
#include <csignal>
#include <map>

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

extern char** environ;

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

void removeTree(const std::string& path)
{
    // chmod first so unreadable fixture folders can be walked.
    nftw(path.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
             if (type == FTW_D || type == FTW_DNR)
                 chmod(p, 0700);
             return 0;
         }, 32, FTW_PHYS);
    nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

bool keepFiles() { return std::getenv("TIDELARK_KEEP_TEST_FILES") != nullptr; }

void cleanUp()
{
    if (g_base.empty() || keepFiles())
        return;
    removeTree(g_base);
}

// The folders every test starts with, empty.
void makeSkeleton()
{
    mkdir((g_base + "/home").c_str(), 0755);
    mkdir((g_base + "/root").c_str(), 0755);
    for (const char* sub : {"/home/.cache", "/home/.config", "/home/.local", "/home/.local/share"})
        mkdir((g_base + sub).c_str(), 0755);
    mkdir((g_base + "/tmp").c_str(), 0700);
}

// The environment as the test program set it up, put back after each test.
std::vector<std::string> g_environment;

void snapshotEnvironment()
{
    g_environment.clear();
    for (char** e = environ; *e; ++e)
        g_environment.emplace_back(*e);
}

void restoreEnvironment()
{
    std::map<std::string, std::string> wanted;
    for (const std::string& entry : g_environment) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            wanted.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    std::vector<std::string> extra;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!wanted.count(name))
            extra.push_back(name);
    }
    for (const std::string& name : extra)
        unsetenv(name.c_str());
    // Only what differs is written, so a test that changed nothing changes nothing here.
    for (const auto& [name, value] : wanted) {
        const char* now = std::getenv(name.c_str());
        if (!now || value != now)
            setenv(name.c_str(), value.c_str(), 1);
    }
}

// Moves everything below base out of the way (into kept/<n>-<name>), makes the empty folders again and
// removes what was moved unless the files are to be kept.
void renewFolders(const std::string& testName)
{
    static int runs = 0;
    const std::string keptRoot = g_base + "/kept";
    mkdir(keptRoot.c_str(), 0755);
    std::string name = std::to_string(++runs) + "-" + testName;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string kept = keptRoot + "/" + name;
    mkdir(kept.c_str(), 0755);
    std::vector<std::string> entries;
    if (DIR* dir = opendir(g_base.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string entry = e->d_name;
            if (entry != "." && entry != ".." && entry != "kept")
                entries.push_back(entry);
        }
        closedir(dir);
    }
    for (const std::string& entry : entries)
        rename((g_base + "/" + entry).c_str(), (kept + "/" + entry).c_str());
    makeSkeleton();
    if (!keepFiles())
        removeTree(kept);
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
        makeSkeleton();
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
        snapshotEnvironment();
        std::atexit(cleanUp);
        std::at_quick_exit(cleanUp);  // the Qt test programs end through quick_exit
    }
};

// Puts the program back as it was before the test, after GoogleTest has reported it.
class EachTestAlone : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override
    {
        endChildProcesses();
        restoreEnvironment();
        // A test that switched the interface language leaves the next one in Portuguese again.
        if (Localization::current() != AppLanguage::pt)
            Localization::set(AppLanguage::pt);
        renewFolders(std::string(info.test_suite_name()) + "." + info.name());
        Settings::standard().reload();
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

void isolateEachTest()
{
    setup();
    testing::UnitTest::GetInstance()->listeners().Append(new EachTestAlone);
}

void endChildProcesses()
{
    // Every descendant, found through the parent numbers in /proc: a fixture program may have started
    // programs of its own, which would otherwise hold the test program's output open.
    std::map<pid_t, std::vector<pid_t>> children;
    for (const pid_t pid : ProcFs::listPids())
        if (const auto st = ProcFs::stat(pid))
            children[st->ppid].push_back(pid);
    std::vector<pid_t> descendants;
    std::vector<pid_t> pending = children[getpid()];
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        descendants.push_back(pid);
        for (const pid_t child : children[pid])
            pending.push_back(child);
    }
    for (const pid_t pid : descendants)
        kill(pid, SIGKILL);
    for (const pid_t pid : children[getpid()]) {
        for (int waited = 0; waited < 5000; waited += 5) {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            if (r != 0)
                break;  // collected, or already collected by the test itself
            usleep(5000);
        }
    }
}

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

OwnDataHome::OwnDataHome() : m_saved(Paths::dataHome()) { setenv("XDG_DATA_HOME", makeFolder("data").c_str(), 1); }

OwnDataHome::~OwnDataHome() { setenv("XDG_DATA_HOME", m_saved.c_str(), 1); }

}  // namespace TestEnv
