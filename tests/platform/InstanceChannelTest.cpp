// The channel between copies of the application: where it lives, who holds it, who is heard, and that a
// killed copy leaves nothing that blocks the next one.

#include "TestEnv.h"
#include "platform/InstanceChannel.h"
#include "platform/SystemFacts.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace InstanceChannel;

// A child process ended with SIGKILL when the guard goes, even when an assertion failed first.
struct ChildGuard {
    // -1 means there is no child to end. A test that has reaped the child itself sets this back to
    // -1, because the kernel may hand the number to another process, which would then get the
    // SIGKILL.
    pid_t pid = -1;
    ~ChildGuard()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Uses lstat, so a link is reported as a link and not as its target. 0 stands for a missing path,
// which lets a test show that nothing was created there.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Serves one request on the listening socket the way the application does, answering `answer`.
RequestOutcome serveOne(int listener, std::string_view answer, std::string* line = nullptr)
{
    // Waits at most ten seconds, so a client that never connects fails the test instead of hanging
    // it. A poll error ends the same way as a timeout.
    pollfd p {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        return RequestOutcome::nothingWaiting;
    Request r = takeRequest(listener, SystemFacts::realUserId(), 5000);
    if (line)
        *line = r.line;
    if (r.outcome == RequestOutcome::received)
        reply(r, answer);
    return r.outcome;
}

// The Wayland name wins over the X display, and an empty value counts as unset. Characters such as
// ':' and '/' become an underscore and two hex digits: ':' is 0x3a, so ":0" gives "_3a0". The
// underscore is escaped as well, as "_5f", otherwise a display literally called "_3a0" would share
// a key with ":0".
TEST(InstanceChannelKey, EachSessionHasItsOwnName)
{
    struct Case {
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        std::string key;
    };
    const Case cases[] = {
        {"wayland-0", ":0", "wayland-wayland-0"},  // a Wayland session's X server is the same session
        {std::nullopt, ":0", "x11-_3a0"},
        {"", ":1.0", "x11-_3a1.0"},
        {std::nullopt, "host/unix:0", "x11-host_2funix_3a0"},
        {"/run/user/1000/w 1", std::nullopt, "wayland-_2frun_2fuser_2f1000_2fw_201"},
        {std::nullopt, std::nullopt, "nodisplay"},
        {"", "", "nodisplay"},
        {std::nullopt, "_3a0", "x11-_5f3a0"},  // an escape-like value does not meet ":0"
    };
    for (const Case& c : cases)
        EXPECT_EQ(sessionKey(c.wayland, c.display), c.key) << c.wayland.value_or("-") << " " << c.display.value_or("-");

    // The two names are 201 characters long and differ only in the last one. Cutting them to 48
    // would make them equal, so the shortened key must still depend on the whole name.
    const std::string a = sessionKey(std::string(200, 'a') + "1", std::nullopt);
    const std::string b = sessionKey(std::string(200, 'a') + "2", std::nullopt);
    EXPECT_LE(a.size(), 48u);
    EXPECT_NE(a, b);
}

TEST(InstanceChannelFolder, OnlyAPrivateFolderOfTheUserIsUsed)
{
    const uid_t uid = getuid();
    const std::string base = TestEnv::makeFolder("runtime");
    const std::string privateDir = TestEnv::makeDirs(base + "/private");
    // The mode is set explicitly because the rule under test depends on the exact permission bits.
    chmod(privateDir.c_str(), 0700);
    const std::string openDir = TestEnv::makeDirs(base + "/open");
    chmod(openDir.c_str(), 0755);
    const std::string link = base + "/link";
    ASSERT_EQ(symlink(privateDir.c_str(), link.c_str()), 0);

    // XDG_RUNTIME_DIR when it is private; otherwise the fallback, made 0700.
    const std::string fallbackBase = TestEnv::makeFolder("fallback");
    const std::string fallback = fallbackBase + "/tidelark-" + std::to_string(uid);
    struct Case {
        std::optional<std::string> runtime;
        std::string expected;
    };
    // The first row that needs the fallback finds none and has it created; the rows after it find
    // that same folder again. The table therefore also shows that a fallback made earlier by this
    // user is accepted and keeps its mode.
    const Case cases[] = {
        {privateDir, privateDir},
        {openDir, fallback},              // others may enter
        {link, fallback},                 // a link is not followed
        {std::string("relative"), fallback},
        {std::string(""), fallback},
        {base + "/missing", fallback},
        {std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folder(c.runtime, fallbackBase, uid), c.expected) << c.runtime.value_or("<unset>");
        if (c.expected == fallback) {
            EXPECT_EQ(modeOf(fallback) & 07777, 0700u);
        }
    }
    // Another user's runtime folder is not ours, however private.
    if (uid == 0) {
        // Only root can give a folder away, so this case runs just for uid 0. Mode 0700 leaves the
        // owner as the sole reason for refusal.
        const std::string theirs = TestEnv::makeDirs(base + "/theirs");
        chmod(theirs.c_str(), 0700);
        ASSERT_EQ(chown(theirs.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
        EXPECT_EQ(folder(theirs, fallbackBase, uid), fallback);
    }
}

// The fallback's name can be worked out from the user id, so something may already stand there.
// Each case plants one thing at that name, and the answer must be no folder at all, neither a
// repaired one nor another place.
TEST(InstanceChannelFolder, AFallbackSomeoneElsePreparedIsRefused)
{
    const uid_t uid = getuid();
    const std::string name = "tidelark-" + std::to_string(uid);

    const std::string widened = TestEnv::makeFolder("widened");
    TestEnv::makeDirs(widened + "/" + name);
    chmod((widened + "/" + name).c_str(), 0755);
    EXPECT_EQ(folder(std::nullopt, widened, uid), std::nullopt);

    const std::string linked = TestEnv::makeFolder("linked");
    // The target is itself a private folder of this user, so the refusal can only come from the
    // link that leads to it.
    const std::string elsewhere = TestEnv::makeDirs(TestEnv::makeFolder("elsewhere") + "/x");
    chmod(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/" + name).c_str()), 0);
    EXPECT_EQ(folder(std::nullopt, linked, uid), std::nullopt);

    const std::string file = TestEnv::makeFolder("file");
    TestEnv::writeFile(file + "/" + name, "x");
    EXPECT_EQ(folder(std::nullopt, file, uid), std::nullopt);

    if (uid == 0) {
        const std::string taken = TestEnv::makeFolder("taken");
        TestEnv::makeDirs(taken + "/" + name);
        chmod((taken + "/" + name).c_str(), 0700);
        ASSERT_EQ(chown((taken + "/" + name).c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
        EXPECT_EQ(folder(std::nullopt, taken, uid), std::nullopt);
    }
    // A relative base would depend on the working directory, so copies started in different places
    // would not meet.
    EXPECT_EQ(folder(std::nullopt, "relative", uid), std::nullopt);
}

// Follows one channel through its life: the first claim gets the lock and the listener, a second
// claim only learns that a copy is running, and its request to show the window is answered through
// the first claim's listener.
TEST(InstanceChannel, TheFirstHoldsTheLockAndALaterLaunchIsShownItsWindow)
{
    const Place at = place(TestEnv::makeFolder("chan"), "x11-_3a0");
    Claim first = claim(at);
    ASSERT_EQ(first.role, Role::first) << first.problem;
    ASSERT_TRUE(first.listener.valid());
    EXPECT_EQ(modeOf(at.socketPath) & 0777, 0600u);
    EXPECT_TRUE(S_ISSOCK(modeOf(at.socketPath)));

    // A second claim while the first holds the lock: it must not listen, and asks instead.
    Claim second = claim(at);
    EXPECT_EQ(second.role, Role::running);
    EXPECT_FALSE(second.listener.valid());

    // askToShow waits for its answer, so it runs on another thread while this one plays the copy
    // that holds the channel. Calling it here directly would leave nobody to serve it.
    auto asked = std::async(std::launch::async, [&] { return askToShow(at, 10000); });
    std::string line;
    EXPECT_EQ(serveOne(first.listener.get(), shownReply, &line), RequestOutcome::received);
    EXPECT_EQ(line, showRequest);
    EXPECT_EQ(asked.get(), std::optional<std::string>(shownReply));

    // Another session of the same user has its own channel.
    const Place other = place(TestEnv::makeFolder("chan2"), "wayland-wayland-0");
    // Succeeds although the first claim still holds its own lock, since the two places share
    // neither folder nor key.
    EXPECT_EQ(claim(other).role, Role::first);

    // Once the first is gone the lock is free again.
    first = Claim {};
    // Works only if the assignment above released the old lock and listener; a second Claim kept
    // anywhere would still block it.
    EXPECT_EQ(claim(at).role, Role::first);
}

TEST(InstanceChannel, NoCopyListeningGivesNoAnswer)
{
    const Place at = place(TestEnv::makeFolder("quiet"), "nodisplay");
    EXPECT_EQ(askToShow(at, 200), std::nullopt);
}

// A regular file where the socket belongs makes the claim fail after the lock step. The file must
// survive, and the lock must not stay held by a claim that is of no use.
TEST(InstanceChannel, SomethingElseAtTheSocketPathIsLeftAloneAndTheLockLetGo)
{
    const Place at = place(TestEnv::makeFolder("occupied"), "nodisplay");
    TestEnv::writeFile(at.socketPath, "keep");
    const Claim c = claim(at);
    EXPECT_EQ(c.role, Role::unavailable);
    EXPECT_FALSE(c.problem.empty());
    EXPECT_FALSE(c.lock.valid());
    EXPECT_TRUE(S_ISREG(modeOf(at.socketPath)));
    // A link planted at the lock's place is not followed either.
    const Place linked = place(TestEnv::makeFolder("linklock"), "nodisplay");
    // The target does not exist. Opening the lock through the link with creation allowed would
    // make it, so its mode of 0 at the end shows that the link was not followed.
    const std::string target = TestEnv::makeFolder("target") + "/f";
    ASSERT_EQ(symlink(target.c_str(), linked.lockPath.c_str()), 0);
    EXPECT_EQ(claim(linked).role, Role::unavailable);
    EXPECT_EQ(modeOf(target), 0u);
}

TEST(InstanceChannel, ACopyKilledWithSigkillDoesNotBlockTheNext)
{
    const Place at = place(TestEnv::makeFolder("killed"), "x11-_3a0");
    // The pipe tells the parent when the child has made its claim; without it the parent could
    // claim first and become the holder.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ChildGuard child;
    child.pid = fork();
    ASSERT_GE(child.pid, 0);
    // The child keeps its claim in a local variable and never leaves this block. Returning would
    // let a second process carry on with the rest of the test program.
    if (child.pid == 0) {
        const Claim c = claim(at);
        const char byte = c.role == Role::first ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking for good.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, '1');
    EXPECT_EQ(claim(at).role, Role::running);

    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    // The child is already reaped, so the guard must not signal its number again.
    child.pid = -1;
    // Its socket file is still there, with nobody behind it.
    EXPECT_TRUE(S_ISSOCK(modeOf(at.socketPath)));

    // The kernel dropped the dead child's lock, but its socket file remains. The new claim has to
    // get past that file and listen at the same path, which the request below proves.
    Claim next = claim(at);
    ASSERT_EQ(next.role, Role::first) << next.problem;
    auto asked = std::async(std::launch::async, [&] { return askToShow(at, 10000); });
    EXPECT_EQ(serveOne(next.listener.get(), shownReply), RequestOutcome::received);
    EXPECT_EQ(asked.get(), std::optional<std::string>(shownReply));
}

TEST(InstanceChannel, AnotherUserIsNotHeard)
{
    if (getuid() != 0 || !TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as another user";
    const std::string dir = TestEnv::makeFolder("otheruser");
    // The other user must be able to enter the folder to reach the socket.
    chmod(dir.c_str(), 0755);
    const Place at = place(dir, "x11-_3a0");
    Claim first = claim(at);
    ASSERT_EQ(first.role, Role::first) << first.problem;
    // Opened wide so the other user can reach the socket at all: only the peer check stands in its way.
    ASSERT_EQ(chmod(at.socketPath.c_str(), 0666), 0);

    // Nobody serves the listener while this runs, so the client gives up after its 300 limit with
    // "none". Its connection attempt stays in the listener's queue and is judged afterwards.
    const TestEnv::UnprivilegedResult asked = TestEnv::runUnprivileged([&] {
        const auto answer = askToShow(at, 300);
        return answer ? "answer:" + *answer : std::string("none");
    });
    ASSERT_TRUE(asked.ran);
    // Its connection is still queued; the credentials it connected with are refused.
    pollfd p {first.listener.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    Request r = takeRequest(first.listener.get(), SystemFacts::realUserId(), 1000);
    EXPECT_EQ(r.outcome, RequestOutcome::refused);
    EXPECT_FALSE(r.connection.valid());
    EXPECT_EQ(asked.output, "none");
}

// A client that connects but sends no line must not hold up the running copy: the wait ends at the
// given limit and the connection is dropped.
TEST(InstanceChannel, APeerThatSaysNothingIsLetGo)
{
    const Place at = place(TestEnv::makeFolder("silent"), "nodisplay");
    Claim first = claim(at);
    ASSERT_EQ(first.role, Role::first);
    // A bare socket is used because askToShow would send a request.
    UniqueFd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", at.socketPath.c_str());
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    Request r = takeRequest(first.listener.get(), SystemFacts::realUserId(), 50);
    EXPECT_EQ(r.outcome, RequestOutcome::noRequest);
    EXPECT_FALSE(r.connection.valid());
    // Finding nothing waiting shows that the silent connection was taken off the queue, although
    // the client still has its end open.
    EXPECT_EQ(takeRequest(first.listener.get(), SystemFacts::realUserId(), 50).outcome, RequestOutcome::nothingWaiting);
}

}  // namespace
