// A later launch reaches the running copy through the channel and gets its closed window back.

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"

#include "TestEnv.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <future>
#include <gtest/gtest.h>

namespace {

// Runs the event loop until the answer has come.
std::optional<std::string> answerWhileServing(std::future<std::optional<std::string>>& asked)
{
    // The channel under test lives on this thread, so its reply needs this thread's event loop to
    // turn. Blocking in get() here would leave the question unanswered; the zero wait only polls
    // whether the asking thread has finished.
    while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QEventLoop loop;
        // The timer ends each turn after 10 ms, so the future is polled again even when no event
        // arrives.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return asked.get();
}

TEST(SingleInstance, ALaterLaunchBringsTheClosedWindowBack)
{
    std::vector<int> terminations;
    AppDelegate::Options o;
    o.arguments = {"Tidelark"};
    // Requests to end are recorded, so the test can check later that closing the window led to
    // none.
    o.terminate = [&terminations](int status) { terminations.push_back(status); };
    o.runAlert = [](QMessageBox&) { return 0; };
    o.trayAvailable = [] { return true; };
    AppServices s;
    s.statusItemVisible = [] { return true; };  // the tray item keeps the application running
    s.setStatusItemVisible = [](bool) {};
    AppDelegate delegate(o, s);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.window()->isVisible());
    delegate.window()->close();
    ASSERT_FALSE(delegate.window()->isVisible());

    const InstanceChannel::Place at = InstanceChannel::place(TestEnv::makeFolder("instance"), "nodisplay");
    InstanceChannel::Claim claim = InstanceChannel::claim(at);
    ASSERT_EQ(claim.role, InstanceChannel::Role::first) << claim.problem;
    // The claim is moved in, so the channel now holds it. The handler's result picks the reply:
    // true gives shownReply, and false gives notShownReply, as the last test checks.
    SingleInstance channel(std::move(claim), [&delegate] { return delegate.applicationShouldHandleReopen(); });

    // A launch in the same session finds the lock taken, and asks.
    EXPECT_EQ(InstanceChannel::claim(at).role, InstanceChannel::Role::running);
    // The question goes out from another thread because askToShow() waits for an answer that this
    // thread has to give.
    auto asked = std::async(std::launch::async, [&at] { return InstanceChannel::askToShow(at, 20000); });
    EXPECT_EQ(answerWhileServing(asked), std::optional<std::string>(InstanceChannel::shownReply));
    EXPECT_TRUE(delegate.window()->isVisible());
    EXPECT_TRUE(terminations.empty());

    // A minimised window comes back too.
    delegate.window()->showMinimized();
    auto again = std::async(std::launch::async, [&at] { return InstanceChannel::askToShow(at, 20000); });
    EXPECT_EQ(answerWhileServing(again), std::optional<std::string>(InstanceChannel::shownReply));
    EXPECT_FALSE(delegate.window()->isMinimized());
}

// The session's variables for one test, put back afterwards.
struct SessionEnv {
    // An empty optional marks a variable that was not set, so the destructor unsets it again
    // instead of leaving it set to an empty text.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    SessionEnv(const std::string& runtime, const std::string& display)
    {
        for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    ~SessionEnv()
    {
        for (const auto& [name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
};

TEST(SingleInstance, ALaunchWhileTheRunningCopyEndsRunsInItsPlace)
{
    const std::string runtime = TestEnv::makeFolder("ending");
    chmod(runtime.c_str(), 0700);
    // This has to be a named object that lives to the end of the test: a temporary would restore
    // the variables before the calls below ran.
    const SessionEnv env(runtime, ":77");
    const auto place = InstanceChannel::placeForThisSession();
    ASSERT_TRUE(place.has_value());
    // A copy past its event loop: it still holds the lock but answers no more.
    InstanceChannel::Claim ending = InstanceChannel::claim(*place);
    ASSERT_EQ(ending.role, InstanceChannel::Role::first);
    // Dropping just the listener while the claim keeps the lock makes this copy look alive but
    // unreachable.
    ending.listener.reset();
    // The claim is given up from another thread after 300 ms, while begin() runs here, so begin()
    // starts against a held lock. Nothing else may touch the ending claim until ended.get() has
    // returned.
    auto ended = std::async(std::launch::async, [&ending] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ending = InstanceChannel::Claim {};
    });
    SingleInstance::Begin begun = SingleInstance::begin();
    ended.get();
    // No exit status means this launch goes on running instead of ending.
    EXPECT_EQ(begun.exitStatus, std::nullopt);
    EXPECT_EQ(begun.claim.role, InstanceChannel::Role::first);
    EXPECT_TRUE(begun.claim.listener.valid());
}

TEST(SingleInstance, ACopyWithoutItsWindowSaysSo)
{
    const InstanceChannel::Place at = InstanceChannel::place(TestEnv::makeFolder("nowindow"), "nodisplay");
    InstanceChannel::Claim claim = InstanceChannel::claim(at);
    ASSERT_EQ(claim.role, InstanceChannel::Role::first);
    SingleInstance channel(std::move(claim), [] { return false; });
    auto asked = std::async(std::launch::async, [&at] { return InstanceChannel::askToShow(at, 20000); });
    EXPECT_EQ(answerWhileServing(asked), std::optional<std::string>(InstanceChannel::notShownReply));
}

}  // namespace
