// SIGTERM, SIGINT and SIGHUP reach the delegate's quit through the event loop.

#include "app/AppDelegate.h"
#include "app/QuitSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs the event loop until the condition holds; false when ten seconds pass first.
template <typename F>
bool loopUntil(F condition)
{
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        usleep(1000);
    }
    return true;
}

TEST(QuitSignals, EachSignalQuitsThroughTheDelegateOnce)
{
    for (const int signo : QuitSignals::handled) {
        std::vector<std::string> events;
        AppDelegate::Options o;
        o.arguments = {"Tidelark"};
        o.terminate = [&](int status) { events.push_back("terminate " + std::to_string(status)); };
        o.trayAvailable = [] { return false; };
        AppDelegate delegate(o);
        std::vector<int> received;
        {
            QuitSignals hook([&](int s) {
                received.push_back(s);
                delegate.quit();
            });
            ASSERT_TRUE(hook.isInstalled());
            // The handler only writes into the pipe: nothing happens before the loop reads it.
            ASSERT_EQ(raise(signo), 0);
            ASSERT_EQ(raise(signo), 0);
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(loopUntil([&] { return received.size() == 2; })) << signo;
        }
        EXPECT_EQ(received, (std::vector<int> {signo, signo}));
        EXPECT_EQ(events, (std::vector<std::string> {"terminate 0"})) << signo;

        // Gone, the earlier action is back.
        struct sigaction now {};
        ASSERT_EQ(sigaction(signo, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signo;
    }
}

}  // namespace
