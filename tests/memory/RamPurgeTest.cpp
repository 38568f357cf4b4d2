/*
 * Checks how a result of the cache-dropping command becomes a success flag with an optional
 * message, and how many pages of a file sit in memory. Hand-made results go through outcomeOf
 * first; then run is driven with a fake runner, and as root perform does the real work, judged by
 * PageCache::residency before and after. No message means success or a cancel, while a present
 * one, even empty, means a failure.
 */
#include "CachedFile.h"
#include "memory/RamPurge.h"
#include "platform/AdminRunner.h"
#include "platform/PageCache.h"
#include "text/Localization.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Stands for a command that ran and exited by itself; fields other than status and text keep their
// defaults.
AdminRunner::Result ran(int status, std::string text)
{
    AdminRunner::Result r;
    r.status = status;
    r.text = std::move(text);
    return r;
}

TEST(RamPurge, Outcomes)
{
    Process::Result dismissed;
    dismissed.started = true;
    // pkexec exits with 126 when the password dialog is dismissed, so this must come out as a
    // cancel and not as a failure with a message.
    dismissed.exitStatus = 126;
    // Left at its defaults, so started is never set: this is the program that could not be
    // launched.
    Process::Result notStarted;
    Process::Result killed;
    killed.started = true;
    killed.signal = 9;
    const struct {
        const char* what;
        AdminRunner::Result result;
        bool success;
        std::optional<std::string> message;
    } cases[] = {
        {"done", ran(0, "noise on stderr"), true, std::nullopt},
        {"prompt dismissed", AdminRunner::resultOf(dismissed, true, "/usr/bin/pkexec"), false, std::nullopt},
        {"-128 anywhere", ran(1, "error: x (-128) y"), false, std::nullopt},
        {"failure", ran(2, "  sh: 1: cannot create /proc/sys/vm/drop_caches: Read-only file system\n"), false,
         "sh: 1: cannot create /proc/sys/vm/drop_caches: Read-only file system"},
        {"empty failure", ran(1, ""), false, ""},
        {"could not start", AdminRunner::resultOf(notStarted, true, "/usr/bin/pkexec"), false,
         "O programa que pede a senha de administrador não pôde ser aberto."},
        {"killed", AdminRunner::resultOf(killed, true, "/usr/bin/pkexec"), false,
         "A limpeza foi interrompida antes de terminar."},
    };
    for (const auto& c : cases) {
        const RamPurge::Outcome o = RamPurge::outcomeOf(c.result);
        EXPECT_EQ(o.success, c.success) << c.what;
        // Comparing optionals tells an absent message from an empty one, which keeps "empty
        // failure" apart from a cancel. The "failure" row also shows trimming: two leading spaces
        // and the final newline are gone.
        EXPECT_EQ(o.message, c.message) << c.what;
    }
}

TEST(RamPurge, TheRunnersOwnFailuresAreSaidInTheInterfaceLanguage)
{
    Localization::set(AppLanguage::en);
    Process::Result notStarted;
    EXPECT_EQ(RamPurge::outcomeOf(AdminRunner::resultOf(notStarted, true, "/usr/bin/pkexec")).message,
              "The program that asks for the administrator password could not be started.");
    // What the command itself wrote is the system's own text, passed on unchanged.
    EXPECT_EQ(RamPurge::outcomeOf(ran(2, "sh: 1: cannot create x\n")).message, "sh: 1: cannot create x");
}

TEST(RamPurge, RunsTheFixedScriptAndAnswersOnAnotherThread)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string given;
    std::thread::id ranOn;
    // Both values start as the opposite of what is expected, so a callback that passed nothing on
    // could not satisfy the checks below.
    std::optional<std::string> message = "unset";
    bool success = true;
    RamPurge::run(
        [&](bool ok, std::optional<std::string> text) {
            std::lock_guard lock(mutex);
            success = ok;
            message = std::move(text);
            ranOn = std::this_thread::get_id();
            done = true;
            // Notified with the lock still held, so the test cannot wake, return and destroy the
            // condition variable during this call.
            cv.notify_all();
        },
        [&](const std::string& script) {
            // Written without the lock: the answer depends on this result, so the callback locks
            // the mutex later and the waiting test then sees the value.
            given = script;
            return ran(1, "User canceled. (-128)");
        });
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began, and the limit turns a lost
    // answer into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    // The kernel drops only clean pages, so sync has to write the dirty ones out first.
    EXPECT_EQ(given, "/bin/sync && echo 3 > /proc/sys/vm/drop_caches");
    EXPECT_FALSE(success);
    EXPECT_FALSE(message);  // a cancel carries no message
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(RamPurge, RealPurgeAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "writing drop_caches needs root; the prompt cannot be answered here";
    if (CachedFile::onMemoryFileSystem(TestEnv::base()))
        GTEST_SKIP() << "the test folder is on a memory file system, whose pages never drop";
    const std::string file = CachedFile::make();
    const auto before = PageCache::residency(file);
    ASSERT_TRUE(before);
    // With nothing resident beforehand, the zero expected after the purge would prove nothing.
    ASSERT_GT(before->resident, 0u);
    const RamPurge::Outcome o = RamPurge::perform();
    EXPECT_TRUE(o.success) << o.message.value_or("(cancelled)");
    // The clean pages of a file nobody maps are what the kernel drops: none of them stays in memory.
    const auto after = PageCache::residency(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->resident, 0u) << "of " << after->pages << " pages";
}

TEST(PageCache, ResidencyOfFiles)
{
    // 12289 bytes fill three pages of 4096 and put one byte in a fourth, so a partial page must
    // count as a whole one.
    const std::string file = CachedFile::make(3 * 4096 + 1);
    const auto read = PageCache::residency(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pages, 4u);
    EXPECT_EQ(read->resident, 4u);
    if (!CachedFile::onMemoryFileSystem(TestEnv::base())) {
        // Dropped from the cache by the kernel's own advice call: mapping it to look brings nothing back.
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A length of 0 reaches to the end of the file, and the call returns the error number
        // itself instead of setting errno.
        EXPECT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        close(fd);
        EXPECT_EQ(PageCache::residency(file)->resident, 0u);
    }
    // An empty file cannot be mapped, yet it must give an answer with zero pages, unlike a missing
    // file or a folder, which give none.
    const auto empty = PageCache::residency(TestEnv::writeFile(TestEnv::makeFolder("empty") + "/e"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pages, 0u);
    EXPECT_FALSE(PageCache::residency(TestEnv::base() + "/missing"));
    EXPECT_FALSE(PageCache::residency(TestEnv::base()));  // a folder
}

}  // namespace
