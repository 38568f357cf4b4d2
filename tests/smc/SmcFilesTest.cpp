// The files below the SMC backends: the kernel's attribute files (hardware monitors, applesmc) and the
// emulated SMC's file, as fixtures an attacker could shape; and what each backend can write.

#include "SmcFixture.h"
#include "TestEnv.h"
#include "platform/AttributeFile.h"
#include "platform/SharedFile.h"
#include "smc/Smc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Work done in a forked child, so that work stuck for ever (a blocking open) fails the test instead of
// hanging the whole program. The child is killed and reaped on every path out.
class Child {
public:
    explicit Child(const std::function<bool()>& work)
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // Ends with the test program too, should that be killed while the work hangs.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                _exit(1);
            _exit(work() ? 0 : 1);
        }
        if (m_pid > 0)
            m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~Child()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True when the work ended (well within `seconds`) and succeeded. The bound only tells a hang from an
    // answer; the work itself takes milliseconds.
    bool succeeded(int seconds)
    {
        if (m_pid <= 0 || m_pidfd < 0)
            return false;
        pollfd p {m_pidfd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1)
            return false;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
};

class SmcFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        smc_close();
        unsetenv("TIDELARK_SMC_EMULATOR");
        setenv("TIDELARK_APPLESMC_DIR", (TestEnv::base() + "/no-applesmc").c_str(), 1);
        setenv("TIDELARK_HWMON_DIR", (TestEnv::base() + "/no-hwmon").c_str(), 1);
    }
    void TearDown() override
    {
        smc_close();
        unsetenv("TIDELARK_SMC_EMULATOR");
        unsetenv("TIDELARK_APPLESMC_DIR");
        setenv("TIDELARK_HWMON_DIR", (TestEnv::base() + "/no-hwmon").c_str(), 1);
    }
};

void fifo(const std::string& path)
{
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

std::string hwmonFolder()
{
    const std::string folder = TestEnv::makeFolder("hwmon");
    TestEnv::writeFile(folder + "/hwmon0/name", "coretemp\n");
    TestEnv::writeFile(folder + "/hwmon0/temp1_label", "Package id 0\n");
    TestEnv::writeFile(folder + "/hwmon0/temp1_input", "55000\n");
    TestEnv::writeFile(folder + "/hwmon1/name", "thinkpad\n");
    TestEnv::writeFile(folder + "/hwmon1/fan1_input", "2400\n");
    TestEnv::writeFile(folder + "/hwmon1/temp1_input", "48000\n");
    return folder;
}

std::string appleSmcFolder()
{
    const std::string folder = TestEnv::makeFolder("applesmc");
    TestEnv::writeFile(folder + "/fan1_input", "1803\n");
    TestEnv::writeFile(folder + "/fan1_min", "1800\n");
    TestEnv::writeFile(folder + "/fan1_max", "5927\n");
    TestEnv::writeFile(folder + "/temp1_label", "TC0P\n");
    TestEnv::writeFile(folder + "/temp1_input", "45500\n");
    return folder;
}

bool readsKey(const char* key, uint32_t size)
{
    uint8_t bytes[32] = {};
    return smc_read_bytes(key, size, bytes);
}

}  // namespace

// A FIFO (or a link to one) put where a monitor's file is expected would hold an open or a read for as
// long as nobody writes into it: the temperature reader and the root service stopped for ever.
TEST_F(SmcFiles, AFifoAmongTheHardwareMonitorsBlocksNoReader)
{
    struct Case {
        const char* file;     // within hwmon<N>, replaced by a FIFO
        bool asLink;          // a link to a FIFO elsewhere instead
        const char* key;      // the key whose reading it is
        uint32_t size;
        bool keyStays;        // the key is still offered (its file is read at each call)
    };
    const Case cases[] = {
        {"hwmon0/temp1_input", false, "TC0D", 4, true},
        {"hwmon1/fan1_input", false, "F0Ac", 2, true},
        {"hwmon1/fan1_input", true, "F0Ac", 2, true},
        {"hwmon0/temp1_label", false, "TC0D", 4, false},
        {"hwmon0/name", false, "TC0D", 4, false},
    };
    for (const Case& c : cases) {
        const std::string folder = hwmonFolder();
        const std::string target = folder + "/" + c.file;
        if (c.asLink) {
            const std::string elsewhere = TestEnv::makeFolder("elsewhere") + "/pipe";
            fifo(elsewhere);
            unlink(target.c_str());
            ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
        } else {
            fifo(target);
        }
        setenv("TIDELARK_HWMON_DIR", folder.c_str(), 1);
        smc_close();
        Child child([&] {
            if (!smc_open())
                return false;
            uint32_t size = 0;
            const bool offered = smc_key_info(c.key, &size, nullptr);
            // Offered or not as the case says, and never read from the FIFO.
            return offered == c.keyStays && !readsKey(c.key, c.size) && readsKey("FNum", 1);
        });
        EXPECT_TRUE(child.succeeded(30)) << c.file << (c.asLink ? " (link)" : "");
    }
}

TEST_F(SmcFiles, AFifoInTheAppleSmcFolderBlocksNoReaderOrWriter)
{
    struct Case {
        const char* file;
        const char* key;
        bool write;
    };
    const Case cases[] = {
        {"fan1_input", "F0Ac", false},
        {"fan1_max", "F0Mx", false},
        {"temp1_input", "TC0P", false},
        {"fan1_min", "F0Mn", true},
    };
    for (const Case& c : cases) {
        const std::string folder = appleSmcFolder();
        fifo(folder + "/" + c.file);
        setenv("TIDELARK_APPLESMC_DIR", folder.c_str(), 1);
        smc_close();
        Child child([&] {
            if (!smc_open())
                return false;
            const uint8_t rpm[2] = {0x2e, 0xe0};
            const bool done = c.write ? smc_write_bytes(c.key, 2, rpm) : readsKey(c.key, 2);
            return !done && readsKey("FNum", 1);
        });
        EXPECT_TRUE(child.succeeded(30)) << c.file;
    }
    // The driver's key index files too: a FIFO there leaves the table made from the fan files.
    const std::string folder = appleSmcFolder();
    TestEnv::writeFile(folder + "/key_count", "3\n");
    fifo(folder + "/key_at_index");
    setenv("TIDELARK_APPLESMC_DIR", folder.c_str(), 1);
    smc_close();
    Child child([] { return smc_open() && readsKey("F0Ac", 2) && readsKey("TC0P", 2); });
    EXPECT_TRUE(child.succeeded(30));
}

// The hardware monitors give any Linux PC its temperatures and fan speeds, but not a fan minimum to
// write: fan control is offered only where one can be written.
TEST_F(SmcFiles, FansAreWritableOnlyWhereAFanMinimumCanBeWritten)
{
    struct Case {
        const char* what;
        std::function<void()> setUp;
        bool writable;
    };
    const auto emulated = [](std::vector<std::string> lines) {
        return [lines] { setenv("TIDELARK_SMC_EMULATOR", SmcFixture::write(lines).c_str(), 1); };
    };
    const Case cases[] = {
        {"no SMC", [] {}, false},
        {"hardware monitors with a fan", [] { setenv("TIDELARK_HWMON_DIR", hwmonFolder().c_str(), 1); }, false},
        {"applesmc", [] { setenv("TIDELARK_APPLESMC_DIR", appleSmcFolder().c_str(), 1); }, true},
        {"applesmc without fan<i>_min",
         [] {
             const std::string folder = appleSmcFolder();
             unlink((folder + "/fan1_min").c_str());
             setenv("TIDELARK_APPLESMC_DIR", folder.c_str(), 1);
         },
         false},
        {"emulated", emulated(SmcFixture::twoFans()), true},
        {"emulated, one fan read-only", emulated(SmcFixture::twoFans("ro")), true},
        {"emulated, both read-only", emulated(SmcFixture::twoFans("ro", "ro")), false},
        {"emulated, writes fail", emulated(SmcFixture::twoFans("wfail", "kfail")), false},
        {"emulated, no minimum keys", emulated({"FNum ui8_ 1 01", "F0Ac fpe2 2 1c2c", "F0Mx fpe2 2 5c9c"}), false},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setUp();
        EXPECT_EQ(smc_fans_writable(), c.writable) << c.what;
    }
}

TEST_F(SmcFiles, AttributeFilesAreReadOnlyWhenRegularAndSmall)
{
    const std::string folder = TestEnv::makeFolder("attributes");
    TestEnv::writeFile(folder + "/number", "  -42 \n");
    TestEnv::writeFile(folder + "/spaced", "1803 \n\n");
    TestEnv::writeFile(folder + "/big", std::string(AttributeFile::kMaxBytes + 1, '1'));
    TestEnv::writeFile(folder + "/page", std::string(AttributeFile::kMaxBytes, '7'));
    TestEnv::writeFile(folder + "/words", "12 34\n");
    TestEnv::writeFile(folder + "/target", "5\n");
    ASSERT_EQ(symlink("target", (folder + "/link").c_str()), 0);
    fifo(folder + "/pipe");
    const UniqueFd dir = AttributeFile::openFolder(folder);
    ASSERT_TRUE(dir);
    struct Case {
        const char* name;
        std::optional<long long> number;
    };
    const Case cases[] = {
        {"spaced", 1803}, {"target", 5}, {"number", -42}, {"big", std::nullopt},
        {"words", std::nullopt}, {"link", std::nullopt}, {"pipe", std::nullopt}, {"missing", std::nullopt},
        {"../attributes/target", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttributeFile::readNumber(dir.get(), c.name, -1000000, 1000000), c.number) << c.name;
    EXPECT_EQ(AttributeFile::readNumber(dir.get(), "spaced", 0, 1000), std::nullopt);
    EXPECT_EQ(AttributeFile::read(dir.get(), "page")->size(), AttributeFile::kMaxBytes);
    // A write replaces the whole value and never goes through a link or into a FIFO.
    EXPECT_TRUE(AttributeFile::write(dir.get(), "spaced", "7"));
    EXPECT_EQ(AttributeFile::readText(dir.get(), "spaced"), "7");
    EXPECT_FALSE(AttributeFile::write(dir.get(), "link", "9"));
    EXPECT_FALSE(AttributeFile::write(dir.get(), "pipe", "9"));
    EXPECT_FALSE(AttributeFile::write(dir.get(), "missing", "9"));
    EXPECT_EQ(AttributeFile::readText(dir.get(), "target"), "5");
    EXPECT_FALSE(AttributeFile::isFile(dir.get(), "missing"));
}

// Every user who may read the emulated SMC's file could lock it: a lock on it no longer holds up a
// writer, and the writers' own lock file is one only the file's owner can open.
TEST_F(SmcFiles, ALockOnTheSmcFileHoldsUpNoWriter)
{
    const std::string path = SmcFixture::write(SmcFixture::twoFans());
    SmcFixture::use(path);
    ASSERT_TRUE(smc_open());
    // Held by another open file description, as another process would hold it.
    const UniqueFd held(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(held.get(), LOCK_EX | LOCK_NB), 0);
    Child child([] {
        const uint8_t rpm[2] = {0x2e, 0xe0};
        return smc_write_bytes("F0Mn", 2, rpm) && readsKey("F0Mn", 2);
    });
    EXPECT_TRUE(child.succeeded(30));
    EXPECT_EQ(SmcFixture::value(path, "F0Mn"), "2ee0");
    struct stat st {};
    ASSERT_EQ(lstat((path + ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// A lock file that someone else made (or a link planted in its place) is refused: writes fail rather
// than take turns through a file another user controls.
TEST_F(SmcFiles, APlantedWritersLockIsRefused)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& lock)> plant;
    };
    const Case cases[] = {
        {"open to others", [](const std::string& lock) { TestEnv::writeFile(lock); chmod(lock.c_str(), 0666); }},
        {"a link", [](const std::string& lock) {
             const std::string other = TestEnv::writeFile(TestEnv::makeFolder("other") + "/file");
             chmod(other.c_str(), 0600);
             ASSERT_EQ(symlink(other.c_str(), lock.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& lock) { fifo(lock); }},
    };
    for (const Case& c : cases) {
        const std::string path = SmcFixture::write(SmcFixture::twoFans());
        c.plant(path + ".lock");
        Child child([&] { return !SharedFile::lockForWriting(path, 0.1).has_value(); });
        EXPECT_TRUE(child.succeeded(30)) << c.what;
    }
}
