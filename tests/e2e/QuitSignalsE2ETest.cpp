// The real program ends through its quit path on SIGTERM, SIGINT and SIGHUP, not killed by them.

#include "Spawn.h"
#include "TestEnv.h"
#include "platform/FileIO.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// Whether the process catches the signal (its SigCgt mask in /proc/<pid>/status).
bool catches(pid_t pid, int signo)
{
    const auto status = FileIO::readFile("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return false;
    const size_t at = status->find("\nSigCgt:");
    if (at == std::string::npos)
        return false;
    std::istringstream in(status->substr(at + 8));
    std::string hex;
    in >> hex;
    const unsigned long long mask = std::stoull(hex, nullptr, 16);
    return (mask >> (signo - 1)) & 1;
}

TEST(QuitSignalsE2E, TidelarkQuitsNormallyOnEachSignal)
{
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        // A runtime folder of its own, so no other copy in the session answers in its place.
        const std::string runtime = TestEnv::makeFolder("runtime");
        chmod(runtime.c_str(), 0700);
        Spawned app({TestEnv::binaryFolder() + "/Tidelark"},
                    {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime}});
        ASSERT_GT(app.pid(), 0);
        // Once the handlers are in place the signal goes to the quit path; before, it would kill.
        ASSERT_TRUE(eventually(60, [&] { return catches(app.pid(), SIGTERM) && catches(app.pid(), SIGINT) && catches(app.pid(), SIGHUP); }))
            << app.err();
        ASSERT_TRUE(app.signal(signo));
        const auto status = app.wait(60);
        ASSERT_TRUE(status.has_value()) << signo;
        EXPECT_EQ(*status, 0) << "signal " << signo << ": " << app.err();
    }
}

}  // namespace
