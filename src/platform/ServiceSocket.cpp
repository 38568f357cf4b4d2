/*
 * Covers both ends of a local stream connection and turns system call results into outcomes a
 * caller can branch on. On the serving side, listen makes the socket, accept takes a connection,
 * receiveWaiting reads what is there and closeAfterReply ends it, leaving the waiting to the
 * caller's event loop. On the asking side, exchange does its own waiting, with one deadline for
 * connecting and reading. Both sides build their address with addressFor.
 */
#include "platform/ServiceSocket.h"

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace ServiceSocket {

namespace {

// The address for a path, or none when the path (and its NUL) does not fit: a cut path would name
// another file.
std::optional<sockaddr_un> addressFor(const std::string& path, socklen_t* length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // On Linux sun_path has 108 bytes, so the longest path taken is 107. A NUL inside would end
    // the name early, and a leading one would mean an abstract address.
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos)
        return std::nullopt;
    // The address starts zeroed, so the byte after the path is already the NUL that the length
    // counts: "/run/a" adds 7 to the offset.
    std::memcpy(address.sun_path, path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

}  // namespace

Listener listen(const std::string& path, int backlog, uid_t owner, gid_t group, mode_t mode)
{
    Listener l;
    socklen_t length = 0;
    auto address = addressFor(path, &length);
    if (!address) {
        l.error = ListenError::PathTooLong;
        return l;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path is refused, even one that leads
    // to a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            l.error = ListenError::NotASocket;
            return l;
        }
        // bind refuses a name that exists, so the old file has to go first.
        unlink(path.c_str());
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        l.error = ListenError::Create;
        return l;
    }
    // The file gets its final mode at creation, so it is never open to everyone, not even briefly.
    const mode_t old = umask(static_cast<mode_t>(~mode & 0777));
    // Mode 0660 gives the mask 0117, and the file bind creates comes out as 0660.
    const int bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), length);
    // Put back before the result is looked at, so the failure path restores the process's mask
    // too.
    umask(old);
    if (bound != 0) {
        l.error = ListenError::Bind;
        return l;
    }
    if (::listen(fd.get(), backlog) != 0) {
        // The socket file exists by now, so a failure here has to take it away as well.
        fd.reset();
        unlink(path.c_str());
        l.error = ListenError::Listen;
        return l;
    }
    // Device and inode let removeSocketFile tell this file from one that another run has since put
    // at the same path.
    if (lstat(path.c_str(), &st) == 0) {
        l.device = st.st_dev;
        l.inode = st.st_ino;
    }
    (void)!chown(path.c_str(), owner, group);
    chmod(path.c_str(), mode);
    // The caller owns the listening socket from here.
    l.fd = fd.release();
    return l;
}

void removeSocketFile(const std::string& path, const Listener& listener)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == listener.device
        && st.st_ino == listener.inode)
        unlink(path.c_str());
}

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

std::optional<Peer> peer(int fd)
{
    ucred cred {};
    socklen_t size = sizeof cred;
    // The kernel writes back how many bytes it filled in; anything but a whole ucred counts as no
    // answer.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return Peer {cred.uid, cred.gid, cred.pid};
}

Accepted accept(int listeningFd)
{
    Accepted a;
    // On Linux the new socket does not inherit these flags from the listening one, so they are
    // asked for here.
    a.connection.reset(accept4(listeningFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (a.connection) {
        a.outcome = AcceptOutcome::Accepted;
        return a;
    }
    switch (errno) {
    case EAGAIN:
        a.outcome = AcceptOutcome::NothingWaiting;
        break;
    case EINTR:
    case ECONNABORTED:
        a.outcome = AcceptOutcome::TryAgain;
        break;
    // Kept apart from TryAgain because the listening socket stays readable: trying again at once
    // would only spin.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        a.outcome = AcceptOutcome::OutOfDescriptors;
        break;
    default:
        a.outcome = AcceptOutcome::Failed;
        break;
    }
    return a;
}

Received receiveWaiting(int fd, char* buffer, size_t capacity)
{
    // The capacity must be above zero: recv may return 0 for an empty buffer, which would read as
    // Ended.
    const ssize_t n = recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (n > 0)
        return {ReceiveOutcome::Received, static_cast<size_t>(n)};
    if (n == 0)
        return {ReceiveOutcome::Ended, 0};
    if (errno == EAGAIN || errno == EINTR)
        return {ReceiveOutcome::NothingYet, 0};
    return {ReceiveOutcome::Failed, 0};
}

bool discardWaiting(int fd)
{
    char sink[4096];
    ssize_t n;
    while ((n = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
    }
    // Zero is tested first, as recv sets errno only when it fails.
    return n == 0 || (errno != EAGAIN && errno != EINTR);
}

void sendLine(int fd, std::string_view line)
{
    // The line and its newline in one call, without copying the line.
    char newline = '\n';
    // The cast is there because iovec also serves calls that write to the buffer; sendmsg only
    // reads it.
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    (void)!sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void endWriting(int fd) { shutdown(fd, SHUT_WR); }

void closeAfterReply(UniqueFd connection)
{
    if (!connection)
        return;
    shutdown(connection.get(), SHUT_WR);
    // Bounded: a peer that keeps sending is not waited for.
    char sink[4096];
    // At most 16 reads of 4096 bytes, 64 KiB in all, and fewer when nothing more is waiting.
    for (int i = 0; i < 16 && recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
}

std::optional<std::string> exchange(const std::string& path, const std::string& request, int timeoutMs,
                                    ReplyLimit limit)
{
    socklen_t length = 0;
    auto address = addressFor(path, &length);
    if (!address)
        return std::nullopt;
    const UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socketFd)
        return std::nullopt;
    const int fd = socketFd.get();
    // Fixed once, so a reply that trickles in cannot stretch the time-out.
    const double deadline = EventLoop::now() + timeoutMs / 1000.0;
    auto waitFor = [&](short events) {
        while (true) {
            const double left = deadline - EventLoop::now();
            if (left <= 0)
                return false;
            pollfd p {fd, events, 0};
            // The added millisecond keeps a rest of 0.4 ms from becoming a poll of 0, which would
            // spin until the deadline.
            const int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
            // Also true for an error or a hang-up, which poll reports unasked; the caller's next
            // call on the socket finds out which.
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    };
    std::optional<std::string> reply;
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&*address), length);
    while (r != 0 && errno == EAGAIN) {
        // The listener's backlog is full: try again until the deadline.
        if (deadline - EventLoop::now() <= 0)
            break;
        // No connection is under way after EAGAIN, so poll has nothing to wait for; a short sleep
        // stands in for it.
        usleep(1000);
        r = connect(fd, reinterpret_cast<const sockaddr*>(&*address), length);
    }
    if (r != 0 && errno == EINPROGRESS && waitFor(POLLOUT)) {
        int error = 0;
        socklen_t size = sizeof error;
        // Being writable only says that the attempt has ended; SO_ERROR says whether it succeeded.
        r = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
    }
    bool sent = false;
    bool peerClosed = false;
    if (r == 0) {
        sent = request.empty()
            || send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        // A service that turns us away may answer and close before our request is written: the send
        // then fails, but the answer already waits in our queue.
        peerClosed = !sent && errno == EPIPE;
    }
    if (sent || peerClosed) {
        std::string out;
        // Waits only when nothing is there: after the reply, the end of it usually is already.
        bool ready = waitFor(POLLIN);
        while (ready) {
            char buf[512];
            // With maxBytes 600 and 512 bytes read, the next call asks for 88, so the reply never
            // outgrows the limit.
            const ssize_t n = recv(fd, buf, std::min(sizeof buf, limit.maxBytes - out.size()), 0);
            if (n > 0) {
                // Only the new bytes are searched: a line feed in the earlier ones would have
                // ended the loop. Whatever follows it in the same read stays in the reply.
                const size_t before = out.size();
                out.append(buf, static_cast<size_t>(n));
                if (out.size() >= limit.maxBytes
                    || (limit.untilLineFeed && out.find('\n', before) != std::string::npos)) {
                    reply = out;
                    break;
                }
                // Reads on without polling; only an empty queue leads back to waitFor. Past the
                // deadline the loop ends with no reply set, and the part received is dropped.
                ready = deadline - EventLoop::now() > 0;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                ready = waitFor(POLLIN);
                continue;
            }
            // The end of the connection completes the reply, even an empty one if the request went
            // out whole. After a failed send, only an answer that did arrive counts. Bytes already
            // received are also kept when recv fails.
            if ((n == 0 && sent) || !out.empty())
                reply = out;
            break;
        }
    }
    return reply;
}

}  // namespace ServiceSocket
