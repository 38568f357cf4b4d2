/*
 * Drives both ends of ServiceSocket over real Unix stream sockets. The serving tests play client
 * and server in one thread, which works because the kernel queues connections and bytes until the
 * server side takes them. Tests that lower the descriptor limit or need descriptor 3 do so in a
 * forked child, which reports through its exit code, so the test program keeps its own descriptors
 * and limits. The client test runs its service in a second thread, because exchange blocks until
 * the reply is complete or the time is up.
 */
#include "TestEnv.h"
#include "platform/ServiceSocket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A listening socket in a temporary folder, and clients connected to it.
struct Listening {
    Listening()
    {
        path = TestEnv::makeFolder("serve") + "/s";
        // The socket belongs to the user running the test, so mode 0600 still lets the clients
        // made by connect() in.
        const ServiceSocket::Listener l = ServiceSocket::listen(path, 8, getuid(), getgid(), 0600);
        fd.reset(l.fd);
    }

    // A blocking client, connected (and queued until accepted).
    UniqueFd connect() const
    {
        UniqueFd c(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        // A path too long for sun_path is cut here rather than overrunning it; the connect below
        // then fails the test.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(::connect(c.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        return c;
    }

    std::string path;
    UniqueFd fd;
};

// A single send has to take everything. MSG_NOSIGNAL turns a peer that has gone into a failed
// assertion instead of a SIGPIPE. The assertion leaves only this function; the calling test goes
// on.
void sendAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the peer reads up to the end of the connection, and how the reading ended: 0 for the
// end, else the error.
std::pair<std::string, int> readToEnd(int fd)
{
    std::string out;
    char buf[512];
    while (true) {
        // The client is blocking, so this waits until the peer ends its writing; a server side
        // that never does so would hang the test here.
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Bytes read before an error are returned with it, so a reply cut off by a reset shows up
        // as a good text with ECONNRESET.
        return {out, n == 0 ? 0 : errno};
    }
}

TEST(ServiceSocketServing, AcceptTellsWhatHappened)
{
    struct Case {
        const char* what;
        // The second argument outlives the call: a client or descriptor put there stays open until
        // the accept has been checked.
        std::function<int(Listening&, UniqueFd&)> prepare;  // returns the descriptor to accept on
        ServiceSocket::AcceptOutcome expected;
    };
    const std::vector<Case> cases = {
        {"nothing waiting", [](Listening& l, UniqueFd&) { return l.fd.get(); },
         ServiceSocket::AcceptOutcome::NothingWaiting},
        {"a client waiting",
         [](Listening& l, UniqueFd& client) {
             client = l.connect();
             return l.fd.get();
         },
         ServiceSocket::AcceptOutcome::Accepted},
        {"a client that left before it was taken is still taken (and then reads as ended)",
         [](Listening& l, UniqueFd& client) {
             // The returned client is a temporary and closes at the end of this statement, when
             // its connection is already in the queue.
             l.connect();
             (void)client;
             return l.fd.get();
         },
         ServiceSocket::AcceptOutcome::Accepted},
        {"a socket that does not listen",
         [](Listening&, UniqueFd& other) {
             other.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
             return other.get();
         },
         ServiceSocket::AcceptOutcome::Failed},
        {"no socket at all",
         [](Listening&, UniqueFd& other) {
             // Accepting on this fails with ENOTSOCK, on the unconnected socket above with EINVAL;
             // neither may pass for an empty queue.
             other.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
             return other.get();
         },
         ServiceSocket::AcceptOutcome::Failed},
    };
    for (const Case& c : cases) {
        Listening listening;
        ASSERT_TRUE(listening.fd.valid());
        UniqueFd held;
        const int on = c.prepare(listening, held);
        ServiceSocket::Accepted taken = ServiceSocket::accept(on);
        EXPECT_EQ(taken.outcome, c.expected) << c.what;
        EXPECT_EQ(taken.connection.valid(), c.expected == ServiceSocket::AcceptOutcome::Accepted) << c.what;
        // On Linux an accepted socket does not take over the listening socket's flags, so both
        // have to be set for the connection itself.
        if (taken.connection) {
            // The server waits on its loop, and no program it starts inherits a client.
            EXPECT_TRUE(fcntl(taken.connection.get(), F_GETFL) & O_NONBLOCK) << c.what;
            EXPECT_TRUE(fcntl(taken.connection.get(), F_GETFD) & FD_CLOEXEC) << c.what;
        }
    }
}

// Without a descriptor to spare the connection is not taken: it waits in the queue until there is one.
TEST(ServiceSocketServing, RunningOutOfDescriptorsLeavesTheConnectionQueued)
{
    Listening listening;
    const UniqueFd client = listening.connect();
    // The client is queued before the fork, and the child shares the listening socket, so it is
    // this one connection that the child tries to take twice.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The lowest free descriptor becomes the first one past the limit.
        const int lowestFree = dup(0);
        // Closed again so that the number is free. If 0 to 6 are in use, dup gives 7, and a limit
        // of 7 allows just 0 to 6: the next descriptor fails with EMFILE.
        close(lowestFree);
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        // The hard limit stays as it was, since without privileges the soft one could not be
        // raised again past a lowered hard limit.
        const rlimit lowered {static_cast<rlim_t>(lowestFree), limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            _exit(10);
        if (ServiceSocket::accept(listening.fd.get()).outcome != ServiceSocket::AcceptOutcome::OutOfDescriptors)
            _exit(11);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Anything but Accepted here means that the failed attempt used up the queued connection.
        if (ServiceSocket::accept(listening.fd.get()).outcome != ServiceSocket::AcceptOutcome::Accepted)
            _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: limit not lowered, 11: not told apart, 12: connection lost";
}

TEST(ServiceSocketServing, ReceiveTakesOnlyWhatIsAlreadyThere)
{
    struct Case {
        const char* what;
        std::function<void(UniqueFd&)> client;  // what the client does before the server reads
        size_t room;
        ServiceSocket::ReceiveOutcome expected;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"a request", [](UniqueFd& c) { sendAll(c.get(), "PING\n"); }, 64, ServiceSocket::ReceiveOutcome::Received,
         "PING\n"},
        {"more than there is room for", [](UniqueFd& c) { sendAll(c.get(), std::string(100, 'x')); }, 64,
         ServiceSocket::ReceiveOutcome::Received, std::string(64, 'x')},
        {"nothing yet", [](UniqueFd&) {}, 64, ServiceSocket::ReceiveOutcome::NothingYet, ""},
        {"the client closed", [](UniqueFd& c) { c.reset(); }, 64, ServiceSocket::ReceiveOutcome::Ended, ""},
        {"the client wrote only half", [](UniqueFd& c) { shutdown(c.get(), SHUT_WR); }, 64,
         ServiceSocket::ReceiveOutcome::Ended, ""},
    };
    for (const Case& c : cases) {
        Listening listening;
        UniqueFd client = listening.connect();
        ServiceSocket::Accepted taken = ServiceSocket::accept(listening.fd.get());
        ASSERT_TRUE(taken.connection) << c.what;
        // The bytes or the end of a Unix socket's peer are visible as soon as its call returns, so
        // the receive below needs no waiting.
        c.client(client);
        char buffer[128] = {};
        const ServiceSocket::Received got = ServiceSocket::receiveWaiting(taken.connection.get(), buffer, c.room);
        EXPECT_EQ(got.outcome, c.expected) << c.what;
        // Built from the count, not from a terminator, so the cases that read nothing also require
        // a count of 0.
        EXPECT_EQ(std::string(buffer, got.count), c.read) << c.what;
    }
    // An error other than "would block" must come out as Failed, not as NothingYet, which would
    // have a server wait for more.
    const UniqueFd notASocket(open("/dev/null", O_RDONLY | O_CLOEXEC));
    char buffer[8];
    EXPECT_EQ(ServiceSocket::receiveWaiting(notASocket.get(), buffer, sizeof buffer).outcome,
              ServiceSocket::ReceiveOutcome::Failed);
}

// Closing with bytes of the peer's still unread would end the peer's reading with a reset instead of
// the end of the reply.
TEST(ServiceSocketServing, TheReplyEndsCleanlyHoweverMuchThePeerSent)
{
    struct Case {
        const char* what;
        std::string request;
    };
    // Sizes around the 64-byte buffer below: 7 and 64 bytes are read whole, while 207 leave 143
    // unread and 5000 leave 4936.
    const std::vector<Case> cases = {
        {"a request read whole", "STATUS\n"},
        {"a request of exactly the room read", std::string(63, 'a') + "\n"},
        {"more than was read", "STATUS\n" + std::string(200, 'b')},
        {"kilobytes more than was read", std::string(5000, 'c')},
    };
    for (const Case& c : cases) {
        Listening listening;
        UniqueFd client = listening.connect();
        sendAll(client.get(), c.request);
        ServiceSocket::Accepted taken = ServiceSocket::accept(listening.fd.get());
        ASSERT_TRUE(taken.connection) << c.what;
        char buffer[64];
        // Read once on purpose: what does not fit stays in the socket for closeAfterReply to deal
        // with.
        ServiceSocket::receiveWaiting(taken.connection.get(), buffer, sizeof buffer);
        ServiceSocket::sendLine(taken.connection.get(), "OK suportado=1");
        // The client is still open and in this same thread, so this has to return without waiting
        // for the client to close.
        ServiceSocket::closeAfterReply(std::move(taken.connection));
        const auto [reply, ending] = readToEnd(client.get());
        EXPECT_EQ(reply, "OK suportado=1\n") << c.what;
        EXPECT_EQ(ending, 0) << c.what << ": " << std::strerror(ending);
    }
}

TEST(ServiceSocketServing, ALineToAPeerThatLeftRaisesNoSignal)
{
    Listening listening;
    UniqueFd client = listening.connect();
    ServiceSocket::Accepted taken = ServiceSocket::accept(listening.fd.get());
    ASSERT_TRUE(taken.connection);
    client.reset();
    // SIGPIPE would end the test program here.
    ServiceSocket::sendLine(taken.connection.get(), "OK");
    // The failed line before must not make a further one, or the close, any less harmless.
    ServiceSocket::sendLine(taken.connection.get(), "OK");
    ServiceSocket::closeAfterReply(std::move(taken.connection));
    SUCCEED();
}

TEST(ServiceSocketServing, DiscardingTellsWhenThePeerHasEnded)
{
    Listening listening;
    UniqueFd client = listening.connect();
    ServiceSocket::Accepted taken = ServiceSocket::accept(listening.fd.get());
    ASSERT_TRUE(taken.connection);
    // Only borrowed: taken.connection stays the owner and closes it at the end of the test.
    const int fd = taken.connection.get();
    ServiceSocket::sendLine(fd, "ERR permissao");
    ServiceSocket::endWriting(fd);
    // The server has ended only its own direction. The peer can still send, so having nothing to
    // discard is not yet its end.
    EXPECT_FALSE(ServiceSocket::discardWaiting(fd));
    sendAll(client.get(), std::string(10000, 'x'));
    // The result tells about the end, not about bytes: 10000 were waiting here, and it is still
    // false.
    EXPECT_FALSE(ServiceSocket::discardWaiting(fd));
    char buffer[8];
    // NothingYet shows that the one call above emptied the socket.
    EXPECT_EQ(ServiceSocket::receiveWaiting(fd, buffer, sizeof buffer).outcome, ServiceSocket::ReceiveOutcome::NothingYet);
    // The peer still gets the whole answer and its end.
    EXPECT_EQ(readToEnd(client.get()), std::make_pair(std::string("ERR permissao\n"), 0));
    client.reset();
    EXPECT_TRUE(ServiceSocket::discardWaiting(fd));
}

// The descriptor handed over by the service manager, in a child whose descriptor 3 is a listening socket.
TEST(ServiceSocketServing, AnActivatedSocketIsTakenByNameAndNeverWaitsInAccept)
{
    struct Case {
        const char* what;
        const char* names;
        int expected;  // the descriptor, or -1
    };
    const std::vector<Case> cases = {
        {"named as asked", "Listener", 3},
        {"named otherwise", "Other", -1},
    };
    for (const Case& c : cases) {
        Listening listening;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A duplicate starts without close-on-exec, so where the number changes, the flag
            // found later must come from activated().
            if (dup2(listening.fd.get(), 3) != 3)
                _exit(10);
            // Cleared so that the O_NONBLOCK checked below can only have been set by activated().
            fcntl(3, F_SETFL, fcntl(3, F_GETFL) & ~O_NONBLOCK);
            setenv("LISTEN_FDS", "1", 1);
            // The variable must name the process that takes the sockets, and this pid exists only
            // after the fork.
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
            setenv("LISTEN_FDNAMES", c.names, 1);
            const int fd = ServiceSocket::activated("Listener");
            if (fd != c.expected)
                _exit(11);
            if (fd < 0)
                _exit(fcntl(3, F_GETFD) == -1 ? 0 : 12);  // one not asked for is closed
            if (!(fcntl(fd, F_GETFL) & O_NONBLOCK) || !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
                _exit(13);
            // Nothing is waiting: told at once instead of blocking the service.
            _exit(ServiceSocket::accept(fd).outcome == ServiceSocket::AcceptOutcome::NothingWaiting ? 0 : 14);
        }
        // 10 means descriptor 3 could not be set up, 11 the wrong result, 12 an unwanted socket
        // left open, 13 missing flags, 14 an accept that did not report an empty queue.
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
    }
}

}  // namespace

// A client's reply ends where its limit says, while the service still holds the connection open: at the
// first line feed, or after the most bytes it takes; without either, it waits for the end or the time-out.
TEST(ServiceSocketClient, TheReplyEndsAtItsLimitWithoutWaitingForTheEnd)
{
    struct Case {
        const char* what;
        std::string sent;
        bool closes;   // the service closes right after its reply (else only once the client is done)
        ServiceSocket::ReplyLimit limit;
        // Long where the limit or the end should stop the reading well before it, short where
        // running out of time is the expected result.
        int timeoutMs;
        std::optional<std::string> expected;
    };
    // A line feed ends the waiting but does not cut the reply: "later" came in the same piece and
    // is kept. The byte limit does cut, from "ABCDEFGH" to "ABCD". On a time-out the bytes already
    // received are dropped.
    const Case cases[] = {
        {"a line, then more", "OK 1\nlater", false, {SIZE_MAX, true}, 10000, "OK 1\nlater"},
        {"a line in two pieces", "OK", false, {SIZE_MAX, true}, 300, std::nullopt},
        {"no line feed, but the most bytes", "ABCDEFGH", false, {4, true}, 10000, "ABCD"},
        {"the end of the connection", "OK\n", true, {}, 10000, "OK\n"},
        {"held open without a limit", "OK\n", false, {}, 300, std::nullopt},
    };
    for (const Case& c : cases) {
        Listening l;
        ASSERT_TRUE(l.fd) << c.what;
        // Closing the write end tells the service thread that the client is done; no byte is ever
        // written.
        int clientDone[2];
        ASSERT_EQ(pipe2(clientDone, O_CLOEXEC), 0);
        const UniqueFd doneRead(clientDone[0]);
        UniqueFd doneWrite(clientDone[1]);
        std::thread service([&] {
            // Bounded waits, because accept does not wait itself and a client that never comes
            // must not keep the thread from being joined.
            pollfd p {l.fd.get(), POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                return;
            ServiceSocket::Accepted a = ServiceSocket::accept(l.fd.get());
            if (!a.connection)
                return;
            char request[64];
            pollfd r {a.connection.get(), POLLIN, 0};
            poll(&r, 1, 10000);
            (void)!recv(a.connection.get(), request, sizeof request, MSG_DONTWAIT);
            (void)!send(a.connection.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
            if (!c.closes) {
                char byte;
                (void)!read(doneRead.get(), &byte, 1);   // until the client has its answer
            }
        });
        const auto reply = ServiceSocket::exchange(l.path, "STATUS\n", c.timeoutMs, c.limit);
        // Has to come before the join: the service thread may be waiting for this end to close,
        // and joining first would hang.
        doneWrite.reset();
        service.join();
        EXPECT_EQ(reply, c.expected) << c.what;
    }
}
