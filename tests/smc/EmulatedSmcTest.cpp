/*
 * Checks the emulated SMC, whose keys live in a text file with one line per key, from the parser
 * up to the smc_ calls. Tests write a table, select it, make calls and then compare the file and
 * the log beside it with what the calls answered. The file is the shared state: other processes,
 * threads and backends may change it at any moment, so much of the code looks at staleness, lost
 * updates and odd file types. The fixture closes the process-wide backend after each test, and
 * loops that select several files also close it between rounds.
 */
#include "SmcFixture.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class EmulatedSmcFile : public ::testing::Test {
protected:
    void TearDown() override { smc_close(); }

    // Writes a fresh table and makes it the one the smc_ calls use. The path is returned so that a
    // test can inspect or change the file behind the backend's back.
    std::string useFile(const std::vector<std::string>& lines)
    {
        const std::string path = SmcFixture::write(lines);
        SmcFixture::use(path);
        return path;
    }
};

// Runs the work in a forked child with an alarm, so work that blocks fails the test instead of hanging
// it: true when the work ran to its end and answered true.
bool inChildWithin5s(const std::function<bool()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM keeps its default action, so a blocked child is killed and does not count as a
        // normal exit.
        alarm(5);
        // _exit skips the exit handlers and buffered output inherited from the test program. Only
        // the exit status comes back: what the work changes in memory stays in the child, what it
        // changes on disk is seen by the parent.
        _exit(work() ? 0 : 1);
    }
    // -1 does not read as a normal exit, so a failed waitpid counts as failure too.
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(EmulatedSmcParse, RejectsMalformedLinesWithTheirNumber)
{
    struct Case {
        const char* text;
        const char* error;  // "" when valid
    };
    // Blank and comment lines count towards the line number, and a repeated key is reported at its
    // second line. Flags may be separated by commas or spaces, and a line may end in CR LF. A
    // comment needs a space after its #, because a key such as #KEY starts with the same
    // character.
    const Case cases[] = {
        {"F0Mn fpe2 2 12c0\n", ""},
        {"# comment\n\nF0Mn fpe2 2 12c0 ro,offset=-30 wfail\r\n", ""},
        {"#KEY ui32 4 00000001\n", ""},
        {"!openfail\n", ""},
        {"", ""},
        {"F0Mn fpe2 2\n", "line 1:"},
        {"\nF0M fpe2 2 12c0\n", "line 2:"},
        {"F0Mn fpe 2 12c0\n", "line 1:"},
        {"F0Mn fpe2 0 \n", "line 1:"},
        {"F0Mn fpe2 33 00\n", "line 1:"},
        {"F0Mn fpe2 +2 12c0\n", "line 1:"},
        {"F0Mn fpe2 2 12c\n", "line 1:"},
        {"F0Mn fpe2 2 12cg\n", "line 1:"},
        {"F0Mn fpe2 2 12c0 fast\n", "line 1:"},
        {"F0Mn fpe2 2 12c0 offset=x\n", "line 1:"},
        {"F0Mn fpe2 2 12c0 offset=99999999999999\n", "line 1:"},
        {"F0Mn fpe2 2 12c0\nF0Mn fpe2 2 12c0\n", "line 2:"},
        {"#comment without space\n", "line 1:"},
    };
    for (const Case& c : cases) {
        const EmulatedSmc::Parsed p = EmulatedSmc::parse(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(p.table.has_value()) << c.text << p.error;
        } else {
            EXPECT_FALSE(p.table.has_value()) << c.text;
            // Only the start of the message is compared, so its wording can change as long as the
            // line number leads.
            EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << c.text << " -> " << p.error;
        }
    }
    const auto p = EmulatedSmc::parse("A_B_C flt_ 4 0000a0c1 ro\n");
    EXPECT_FALSE(p.table);  // five characters
    // Fields are split at spaces, so a type that ends in one is written with an underscore: flt_
    // is read as "flt ".
    const auto q = EmulatedSmc::parse("F0Mn flt_ 4 00004845 ro,kfail\n");
    ASSERT_TRUE(q.table);
    EXPECT_EQ(q.table->keys[0].type, "flt ");
    EXPECT_TRUE(q.table->keys[0].readOnly);
    EXPECT_TRUE(q.table->keys[0].callFails);
}

TEST_F(EmulatedSmcFile, AnswersKeyInfoReadsAndIndexesInLineOrder)
{
    useFile(SmcFixture::twoFans());
    uint32_t size = 0;
    char type[5] = {};
    ASSERT_TRUE(smc_key_info("FNum", &size, type));
    EXPECT_EQ(size, 1u);
    EXPECT_STREQ(type, "ui8 ");
    uint8_t bytes[2] = {};
    ASSERT_TRUE(smc_read_bytes("F1Mx", 2, bytes));
    // 0x6134 is 24884, and 24884 / 4 = 6221 RPM.
    EXPECT_EQ(bytes[0], 0x61);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(smc_key_count(), 8u);  // synthesised: the eight key lines
    char key[5] = {};
    ASSERT_TRUE(smc_key_at(0, key));
    EXPECT_STREQ(key, "FNum");
    ASSERT_TRUE(smc_key_at(7, key));
    EXPECT_STREQ(key, "TC0P");
    // Index 8 is one past the last line. The synthesised #KEY can be read but has no index of its
    // own.
    EXPECT_FALSE(smc_key_at(8, key));
    EXPECT_FALSE(smc_key_info("ZZZZ", &size, type));
}

// A count in the file is used up to the keys the file holds, so a walk over the indexes stays within them.
TEST_F(EmulatedSmcFile, AWrittenCountIsUsedUpToTheFilesKeys)
{
    struct Case {
        const char* count;
        uint32_t expected;
    };
    // The count is hexadecimal and the #KEY line is itself one of the three keys. So 0x63 (99) is
    // cut to 3, while 0 is kept and not replaced by the real number.
    const Case cases[] = {{"00000002", 2}, {"00000001", 1}, {"00000063", 3}, {"ffffffff", 3}, {"00000000", 0}};
    for (const Case& c : cases) {
        useFile({std::string("#KEY ui32 4 ") + c.count, "F0Mn fpe2 2 1c20", "F1Mn fpe2 2 1c20"});
        EXPECT_EQ(smc_key_count(), c.expected) << c.count;
        smc_close();
    }
}

TEST_F(EmulatedSmcFile, AWriteRewritesOnlyItsValueAndIsLogged)
{
    const std::string path = useFile(SmcFixture::twoFans());
    const uint8_t value[2] = {0x2e, 0xe0};
    ASSERT_TRUE(smc_write_bytes("F0Mn", 2, value));
    EXPECT_EQ(SmcFixture::value(path, "F0Mn"), "2ee0");
    EXPECT_EQ(SmcFixture::log(path), std::vector<std::string> {"W F0Mn 2ee0"});
    // The expected text is built from the fixture's own lines with a single one replaced, so a
    // change in order, spacing or comments elsewhere in the file would show.
    std::string expected;
    for (std::string line : SmcFixture::twoFans()) {
        if (line.rfind("F0Mn", 0) == 0)
            line = "F0Mn fpe2 2 2ee0";
        expected += line + "\n";
    }
    EXPECT_EQ(FileIO::readFile(path), expected);  // comments and every other line kept
}

TEST_F(EmulatedSmcFile, FlagsShapeWhatAWriteDoes)
{
    struct Case {
        const char* flags;
        bool accepted;
        const char* stored;   // F0Mn after writing 2ee0 (3000 RPM)
        bool logged;
    };
    // A read-only key takes the write and logs it but keeps its old value, so the caller learns of
    // it only by reading back. The failing flags refuse the write and log nothing. An offset is
    // added in RPM before storing: (3000 + 50) * 4 = 12200, or 0x2fa8.
    const Case cases[] = {
        {"ro", true, "1c20", true},
        {"wfail", false, "1c20", false},
        {"kfail", false, "1c20", false},
        {"offset=50", true, "2fa8", true},     // 3050 RPM
        {"offset=-26", true, "2e78", true},    // 2974 RPM
    };
    for (const Case& c : cases) {
        const std::string path = useFile(SmcFixture::twoFans(c.flags));
        const uint8_t value[2] = {0x2e, 0xe0};
        EXPECT_EQ(smc_write_bytes("F0Mn", 2, value), c.accepted) << c.flags;
        EXPECT_EQ(SmcFixture::value(path, "F0Mn"), c.stored) << c.flags;
        EXPECT_EQ(SmcFixture::log(path).size(), c.logged ? 1u : 0u) << c.flags;
    }
}

TEST_F(EmulatedSmcFile, KfailFailsEveryCallOnTheKeyOnly)
{
    useFile(SmcFixture::twoFans("kfail"));
    uint32_t size = 0;
    uint8_t bytes[2];
    EXPECT_FALSE(smc_key_info("F0Mn", &size, nullptr));
    EXPECT_FALSE(smc_read_bytes("F0Mn", 2, bytes));
    // The other fan's key, in the same file, still answers.
    EXPECT_TRUE(smc_read_bytes("F1Mn", 2, bytes));
}

TEST_F(EmulatedSmcFile, AWriteOfAnotherSizeIsRefused)
{
    const std::string path = useFile(SmcFixture::twoFans());
    // These four bytes would be a valid float of 3200, but F0Mn is declared with two. The refusal
    // must leave neither a changed value nor a log line.
    const uint8_t value[4] = {0, 0, 0x48, 0x45};
    EXPECT_FALSE(smc_write_bytes("F0Mn", 4, value));
    EXPECT_EQ(SmcFixture::value(path, "F0Mn"), "1c20");
    EXPECT_TRUE(SmcFixture::log(path).empty());
}

TEST_F(EmulatedSmcFile, OpenFailsWhileTheFileSaysSoOrCannotBeRead)
{
    const std::string path = useFile({"!openfail", "F0Mn fpe2 2 1c20"});
    EXPECT_FALSE(smc_open());
    // There is no close in between: a failed open is not remembered, and the next one looks at the
    // file again.
    TestEnv::writeFile(path, "F0Mn fpe2 2 1c20\n");
    EXPECT_TRUE(smc_open());

    SmcFixture::use(path + ".missing");
    EXPECT_FALSE(smc_open());
    SmcFixture::use(TestEnv::writeFile(TestEnv::makeFolder("bad") + "/smc.txt", "nonsense\n"));
    EXPECT_FALSE(smc_open());
}

// What is not a regular file (a FIFO with no writer, a device, a folder) is refused at once instead of
// holding the caller.
TEST_F(EmulatedSmcFile, OnlyARegularFileIsAnSmc)
{
    const std::string folder = TestEnv::makeFolder("special");
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0644), 0);
    // Opening a FIFO for reading can wait forever for a writer, and /dev/zero never reaches an
    // end, so each open runs in a child that the alarm can stop.
    for (const std::string& path : {folder + "/fifo", std::string("/dev/zero"), folder})
        EXPECT_TRUE(inChildWithin5s([&] { return !EmulatedSmc::open(path); })) << path;
}

// The log beside the file is appended to by root: whatever was planted at its path is left alone, and
// the write itself still goes through.
TEST_F(EmulatedSmcFile, APlantedLogIsNeverFollowedOrAppendedTo)
{
    // Giving a file to another user with chown takes root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of another user";
    const std::string victim = TestEnv::writeFile(TestEnv::makeFolder("victim") + "/owned-by-root", "precious\n");
    enum class Plant { link, danglingLink, hardLink, fifo, othersFile };
    for (Plant plant : {Plant::link, Plant::danglingLink, Plant::hardLink, Plant::fifo, Plant::othersFile}) {
        const std::string path = useFile(SmcFixture::twoFans());
        const std::string log = path + ".log";
        // This name must not exist: if the link to it were followed when creating the log, the
        // file would appear here.
        const std::string dangling = victim + ".new";
        switch (plant) {
        case Plant::link: ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0); break;
        case Plant::danglingLink: ASSERT_EQ(symlink(dangling.c_str(), log.c_str()), 0); break;
        case Plant::hardLink: ASSERT_EQ(link(victim.c_str(), log.c_str()), 0); break;
        // Opening a FIFO for writing can block until there is a reader, which is why the write
        // below runs in a child.
        case Plant::fifo: ASSERT_EQ(mkfifo(log.c_str(), 0644), 0); break;
        case Plant::othersFile:
            TestEnv::writeFile(log, "");
            // The planted log is an empty regular file whose only oddity is its owner.
            ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
            break;
        }
        const uint8_t value[2] = {0x2e, 0xe0};
        EXPECT_TRUE(inChildWithin5s([&] { return smc_write_bytes("F0Mn", 2, value); })) << static_cast<int>(plant);
        // The child has ended, but the table it rewrote is on disk, so the parent can check it.
        EXPECT_EQ(SmcFixture::value(path, "F0Mn"), "2ee0") << static_cast<int>(plant);
        EXPECT_EQ(FileIO::readFile(victim), std::optional<std::string>("precious\n")) << static_cast<int>(plant);
        struct stat st {};
        // lstat has to fail, which shows that nothing was created through the dangling link.
        EXPECT_NE(lstat(dangling.c_str(), &st), 0) << static_cast<int>(plant);
        if (plant == Plant::othersFile) {
            EXPECT_EQ(FileIO::readFile(log), std::optional<std::string>(""));
        }
        smc_close();
    }
}

// The file is shared with other processes: whatever they change is what the next call answers, whether
// the file was just written or has settled long enough for what was read to be kept.
TEST_F(EmulatedSmcFile, AChangeByAnotherProcessIsSeenAtOnce)
{
    // Reads F0Ac through the smc_ calls and gives its bytes as hex, or "failed", so that one
    // comparison covers both the value and the outcome.
    auto speed = [] {
        uint8_t bytes[2] = {};
        return smc_read_bytes("F0Ac", 2, bytes) ? EmulatedSmc::hex({bytes[0], bytes[1]}) : std::string("failed");
    };
    // The first round makes its changes right after writing, when timestamps may be too close to
    // tell two versions apart. The second waits 200 ms at several points, so that a kept copy
    // could be in use when the change comes.
    for (bool settled : {false, true}) {
        const std::string path = useFile(SmcFixture::twoFans());
        // Gives the whole table with the F0Ac line replaced. The speeds used are all four digits,
        // so without flags the size stays the same and cannot betray the change.
        auto text = [&](const std::string& value, const std::string& flags) {
            std::string out;
            for (std::string line : SmcFixture::twoFans())
                out += (line.rfind("F0Ac", 0) == 0 ? "F0Ac fpe2 2 " + value + flags : line) + "\n";
            return out;
        };
        if (settled)
            usleep(200000);
        EXPECT_EQ(speed(), "1c2c");
        // The second read may be answered from what the first one kept, and must agree with it.
        EXPECT_EQ(speed(), "1c2c");
        // Rewritten in place, the same size.
        TestEnv::writeFile(path, text("1c30", ""));
        EXPECT_EQ(speed(), "1c30") << settled;
        if (settled)
            usleep(200000);
        EXPECT_EQ(speed(), "1c30") << settled;
        // Replaced through a rename, as a writer does.
        ASSERT_TRUE(FileIO::writeFileAtomically(path, text("1c34", ""), 0644));
        EXPECT_EQ(speed(), "1c34") << settled;
        if (settled)
            usleep(200000);
        // A flag that makes every call on the key fail.
        TestEnv::writeFile(path, text("1c34", " kfail"));
        // The stored bytes are the same as before; only the flag differs, so flags have to be read
        // afresh along with values.
        EXPECT_EQ(speed(), "failed") << settled;
        smc_close();
    }
}

TEST_F(EmulatedSmcFile, AFileModeIsKeptAcrossRewrites)
{
    const std::string path = useFile(SmcFixture::twoFans());
    // A mode without group or other access shows whether a rewrite puts a default mode in place of
    // the old one.
    chmod(path.c_str(), 0600);
    const uint8_t value[2] = {0x2e, 0xe0};
    ASSERT_TRUE(smc_write_bytes("F0Mn", 2, value));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(EmulatedSmcFile, ConcurrentWritersLoseNoUpdate)
{
    // Writers in several threads, each through its own backend, as separate programs would be.
    std::vector<std::string> lines;
    // Each thread has a key of its own, so any wrong final value comes from another thread putting
    // back an old copy of the whole file.
    for (int i = 0; i < 6; ++i)
        lines.push_back("K00" + std::to_string(i) + " ui16 2 0000");
    const std::string path = SmcFixture::write(lines);
    constexpr int kWrites = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            auto backend = EmulatedSmc::open(path);
            ASSERT_TRUE(backend);
            for (int n = 1; n <= kWrites; ++n) {
                SmcRecord in {}, out {};
                in.key = smc_pack(("K00" + std::to_string(t)).c_str());
                in.command = kSmcWriteBytes;
                in.dataSize = 2;
                // The number is stored high byte first, so the count goes in the second byte; 40
                // fits there.
                in.bytes[1] = static_cast<uint8_t>(n);
                EXPECT_EQ(backend->call(in, out), 0);
                EXPECT_EQ(out.result, 0);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Each thread's last write is 40, which is 0x28.
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(SmcFixture::value(path, "K00" + std::to_string(t)), "0028") << t;
    // One line for each accepted write, 6 * 40 = 240, so log lines must not be lost or run
    // together either.
    EXPECT_EQ(SmcFixture::log(path).size(), 6u * kWrites);
}
