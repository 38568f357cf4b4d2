// The fan service before sleep: a private bus stands in for the system bus, and a small login manager
// on it hands out the delay inhibitor and announces the sleep.

#include "SmcFixture.h"
#include "Spawn.h"
#include "TestEnv.h"
#include "platform/ServiceSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <thread>

namespace {

// Shared by the test thread and the bus thread, hence the atomics. The test gives orders through
// `announce` and `stop`; the bus thread reports back through `ready`, `heldEnd` and
// `inhibitCalls`. In the two descriptor and signal fields -1 means "none".
struct FakeLogin {
    std::atomic<int> inhibitCalls {0};
    std::atomic<int> heldEnd {-1};   // our end of the last inhibitor handed out
    std::atomic<int> announce {-1};  // 1 or 0: PrepareForSleep to send from the bus thread
    std::atomic<bool> stop {false};
    std::atomic<bool> ready {false};
};

// Runs on the bus thread, from within sd_bus_process. It answers a request with the write end of a
// new pipe and keeps the read end, so the test can see when the service lets its end go.
int inhibit(sd_bus_message* m, void* data, sd_bus_error*)
{
    auto* login = static_cast<FakeLogin*>(data);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
        return -EINVAL;
    // Anything but a delay inhibitor for sleep is refused, so a service asking for the wrong kind
    // never raises the call count and the test fails.
    if (std::string(what) != "sleep" || std::string(mode) != "delay")
        return -EINVAL;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -errno;
    const int r = sd_bus_reply_method_return(m, "h", fds[1]);
    // sd-bus puts a duplicate of the descriptor in the message, so this one has to be closed. Left
    // open, it would keep the pipe alive and the read end would never report a hang-up.
    close(fds[1]);
    // The new end is swapped in and the one of the previous inhibitor, if there was one, is
    // closed.
    const int old = login->heldEnd.exchange(fds[0]);
    if (old >= 0)
        close(old);
    // Counted after `heldEnd` is set: a test that sees the new count also finds the descriptor
    // that belongs to it.
    ++login->inhibitCalls;
    return r;
}

// The flag on the method lets an ordinary user call it; without it sd-bus would demand a
// privileged caller.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

void runLogin(FakeLogin* login, std::string address)
{
    sd_bus* bus = nullptr;
    // Marking the connection as a bus client makes sd-bus introduce itself to the daemon, which
    // has to happen before a name can be requested.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0)
        return;
    // The object is in place before the name is taken, so whoever sees the name can already call
    // Inhibit.
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager, login);
    if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0)
        return;
    // Set once the name is owned. After an early return above it stays false, and the test stops
    // at its ten-second wait.
    login->ready = true;
    while (!login->stop) {
        // Taking the value and putting -1 back in one step makes one order send one signal,
        // however often the loop turns.
        const int a = login->announce.exchange(-1);
        if (a >= 0)
            sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                               "b", a);
        // Works through everything that has arrived before the thread sleeps again.
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        // Sleeps at most 20 ms (the value is in microseconds), because setting `stop` or
        // `announce` does not wake the bus connection.
        sd_bus_wait(bus, 20000);
    }
    sd_bus_flush_close_unref(bus);
}

// Looks without waiting. The read end of a pipe reports POLLHUP once the last write end is closed,
// which here means the service has dropped its inhibitor.
bool released(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
}

}  // namespace

TEST(FanHelperSleep, GivesTheFansBackBeforeSleepAndThenLetsSleepGoOn)
{
    if (access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "dbus-daemon is not installed";
    const std::string folder = TestEnv::makeFolder("bus");
    const std::string busSocket = folder + "/bus";
    // The policy lets any user own names and send messages, so the test can take the login
    // manager's name without being root.
    const std::string config = TestEnv::writeFile(folder + "/bus.conf",
        "<busconfig><type>system</type><listen>unix:path=" + busSocket + "</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
        "<allow receive_sender=\"*\"/></policy></busconfig>");
    // With --nofork the daemon stays the very process that was started, so ending the child really
    // ends the bus.
    Spawned daemon({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config});
    const std::string address = "unix:path=" + busSocket;
    ASSERT_TRUE(eventually(10, [&] { return access(busSocket.c_str(), F_OK) == 0; })) << daemon.err();

    FakeLogin login;
    std::thread bus(runLogin, &login, address);
    // Joined however the test ends: a thread still joinable at its end would abort the whole program.
    struct Join {
        FakeLogin& login;
        std::thread& thread;
        // Declared after `login` and `bus`, the guard is destroyed before them, while the flag it
        // sets still exists. After the join at the end of the test the thread is no longer
        // joinable, and the guard has nothing left to wait for.
        ~Join()
        {
            login.stop = true;
            if (thread.joinable())
                thread.join();
        }
    } join {login, bus};
    ASSERT_TRUE(eventually(10, [&] { return login.ready.load(); }));

    TestEnv::makeDirs(TestEnv::root() + "/var/run");
    const std::string smc = SmcFixture::write(SmcFixture::twoFans());
    Spawned service({TIDELARK_FAN_HELPER}, {{"TIDELARK_SMC_EMULATOR", smc}, {"DBUS_SYSTEM_BUS_ADDRESS", address}});
    const std::string socket = TestEnv::root() + "/var/run/com.velmorcade.tidelark.fan.sock";
    // A failed exchange becomes a text that equals no real reply, so it can be compared directly
    // and is readable in a failure message.
    auto ask = [&](const std::string& r) { return ServiceSocket::exchange(socket, r, 5000).value_or("<no reply>"); };
    ASSERT_TRUE(eventually(10, [&] { return ask("PING\n") == "OK\n"; })) << service.err();
    // The service asks for the inhibitor at its start, before any fan command is given.
    ASSERT_TRUE(eventually(10, [&] { return login.inhibitCalls.load() == 1; }));
    EXPECT_FALSE(released(login.heldEnd));

    ASSERT_EQ(ask("MAX\n"), "OK\n");
    // MAX leaves four entries in the log. That number is the baseline: what comes after it is the
    // work done for sleep.
    ASSERT_EQ(SmcFixture::log(smc).size(), 4u);
    login.announce = 1;
    EXPECT_TRUE(eventually(10, [&] { return SmcFixture::log(smc).size() == 6; }));
    const auto log = SmcFixture::log(smc);
    // The two new entries write the minimum of both fans. In fpe2 the last two bits are the
    // fraction, so 1c20 is 7200 / 4 = 1800 RPM, the minimum the fixture began with.
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string> {"W F0Mn 1c20", "W F1Mn 1c20"}));
    // The fans were given back first; then the inhibitor was let go, so sleep can go on.
    EXPECT_TRUE(eventually(10, [&] { return released(login.heldEnd); }));
    EXPECT_NE(ask("STATUS\n").find(" manual=0 "), std::string::npos);

    // On waking up the service takes a new inhibitor for the next sleep.
    login.announce = 0;
    // The second call also replaces `heldEnd`, so from here on it belongs to the new inhibitor.
    EXPECT_TRUE(eventually(10, [&] { return login.inhibitCalls.load() == 2; }));

    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(10), 0);
    login.stop = true;
    // The thread is joined before the descriptor is closed, so a late Inhibit call can't swap
    // `heldEnd` in between.
    bus.join();
    if (login.heldEnd >= 0)
        close(login.heldEnd);
}

TEST(FanHelperSleep, RunsWithoutASystemBus)
{
    TestEnv::makeDirs(TestEnv::root() + "/var/run");
    const std::string smc = SmcFixture::write(SmcFixture::twoFans());
    // No socket exists at this address, so connecting to the bus fails. The service must still
    // open its own socket and answer.
    Spawned service({TIDELARK_FAN_HELPER}, {{"TIDELARK_SMC_EMULATOR", smc},
                                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + TestEnv::base() + "/no-bus"}});
    const std::string socket = TestEnv::root() + "/var/run/com.velmorcade.tidelark.fan.sock";
    EXPECT_TRUE(eventually(10, [&] { return ServiceSocket::exchange(socket, "PING\n", 500) == "OK\n"; })) << service.err();
}
