#include "memory/RamPurge.h"
#include "platform/AdminRunner.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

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
    dismissed.exitStatus = 126;
    Process::Result notStarted;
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
         "could not start /usr/bin/pkexec"},
    };
    for (const auto& c : cases) {
        const RamPurge::Outcome o = RamPurge::outcomeOf(c.result);
        EXPECT_EQ(o.success, c.success) << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
    }
}

TEST(RamPurge, RunsTheFixedScriptAndAnswersOnAnotherThread)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string given;
    std::thread::id ranOn;
    std::optional<std::string> message = "unset";
    bool success = true;
    RamPurge::run(
        [&](bool ok, std::optional<std::string> text) {
            std::lock_guard lock(mutex);
            success = ok;
            message = std::move(text);
            ranOn = std::this_thread::get_id();
            done = true;
            cv.notify_all();
        },
        [&](const std::string& script) {
            given = script;
            return ran(1, "User canceled. (-128)");
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    EXPECT_EQ(given, "/bin/sync && echo 3 > /proc/sys/vm/drop_caches");
    EXPECT_FALSE(success);
    EXPECT_FALSE(message);  // a cancel carries no message
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(RamPurge, RealPurgeAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "writing drop_caches needs root; the prompt cannot be answered here";
    const RamPurge::Outcome o = RamPurge::perform();
    EXPECT_TRUE(o.success) << o.message.value_or("(cancelled)");
}

}  // namespace
