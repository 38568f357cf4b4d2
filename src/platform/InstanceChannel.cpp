/*
 * Lets launches in one session find each other through a lock file and a socket whose names they
 * work out alike. placeForThisSession() picks the folder and the key, and place() joins them;
 * claim() then settles the role with a lock attempt that does not wait. The holder takes
 * connections with takeRequest() and answers them with reply(), while a copy that found the lock
 * taken calls askToShow(). The Claim has to be kept for as long as the copy serves, because
 * closing its lock descriptor gives the role away.
 */
#include "platform/InstanceChannel.h"

#include "platform/Env.h"
#include "platform/ServiceSocket.h"
#include "platform/SystemFacts.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace InstanceChannel {

namespace {

// Socket addresses hold 108 bytes; the key leaves room for the folder.
constexpr size_t kMaxKey = 48;
constexpr size_t kMaxRequest = 256;

bool safeByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string escaped(const std::string& value)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : value) {
        // '_' is not a safe byte, so it becomes "_5f" and cannot be mistaken for the start of an
        // escape; ":0" becomes "_3a0".
        if (safeByte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string hashText(const std::string& value)
{
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char c : value) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<size_t>(i)] = digits[h & 15];
    return out;
}

// A folder only `uid` can enter, judged on the entry itself: a link there is not followed.
bool privateFolder(const std::string& path, uid_t uid)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    // Held at zero because poll() takes a negative time as no limit. Less than a full millisecond
    // also counts as zero, which callers take as time up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string sessionKey(const std::optional<std::string>& waylandDisplay, const std::optional<std::string>& display)
{
    std::string key;
    if (waylandDisplay && !waylandDisplay->empty())
        key = "wayland-" + escaped(*waylandDisplay);
    else if (display && !display->empty())
        key = "x11-" + escaped(*display);
    else
        key = "nodisplay";
    // Cut to 31 bytes, then a dash and 16 hash digits: 48 in all. The hash is taken of the uncut
    // key, so long values with the same beginning end differently, barring a hash collision.
    if (key.size() > kMaxKey)
        key = key.substr(0, kMaxKey - 17) + "-" + hashText(key);
    return key;
}

std::optional<std::string> folder(const std::optional<std::string>& runtimeDir, const std::string& fallbackBase,
                                  uid_t uid)
{
    if (runtimeDir && !runtimeDir->empty() && runtimeDir->front() == '/' && privateFolder(*runtimeDir, uid))
        return *runtimeDir;
    if (fallbackBase.empty() || fallbackBase.front() != '/')
        return std::nullopt;
    // "/tmp//" is cut to "/tmp" and gives "/tmp/tidelark-1000" for user 1000; a bare "/" keeps its
    // slash and gets no second one.
    std::string path = fallbackBase;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += (path == "/" ? "" : "/") + std::string("tidelark-") + std::to_string(uid);
    // Made private from the start; one that was already there (perhaps made by someone else in a shared
    // /tmp) is used only when it is ours and closed to others.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!privateFolder(path, uid))
        return std::nullopt;
    return path;
}

Place place(const std::string& folder, const std::string& sessionKey)
{
    const std::string stem = folder + (folder.ends_with('/') ? "" : "/") + "tidelark-" + sessionKey;
    return Place {stem + ".lock", stem + ".socket"};
}

std::optional<Place> placeForThisSession()
{
    const uid_t uid = SystemFacts::realUserId();
    std::string base = "/tmp";
    if (const auto tmp = Env::nonEmpty("TMPDIR"); tmp && tmp->front() == '/')
        base = *tmp;
    const auto where = folder(Env::get("XDG_RUNTIME_DIR"), base, uid);
    if (!where)
        return std::nullopt;
    return place(*where, sessionKey(Env::get("WAYLAND_DISPLAY"), Env::get("DISPLAY")));
}

Claim claim(const Place& place)
{
    Claim c;
    // Nothing is written to the lock file; what counts is the lock on the open descriptor. It is
    // close-on-exec because a program started from here that inherited the descriptor would keep
    // the lock alive after this copy ended.
    c.lock.reset(open(place.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!c.lock) {
        c.problem = "cannot open " + place.lockPath + ": " + std::strerror(errno);
        return c;
    }
    if (flock(c.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another open descriptor has the lock, which is an ordinary answer and leaves `problem`
        // empty; other errors keep the role unavailable.
        if (errno == EWOULDBLOCK) {
            c.role = Role::running;
            c.lock.reset();
            return c;
        }
        c.problem = "cannot lock " + place.lockPath + ": " + std::strerror(errno);
        c.lock.reset();
        return c;
    }
    // Holding the lock, this copy alone may replace a socket file that a dead copy left behind.
    const ServiceSocket::Listener l = ServiceSocket::listen(place.socketPath, 8, getuid(), getgid(), 0600);
    // Without a socket the lock is given back, since keeping it would make later launches wait for
    // a copy that cannot answer.
    if (l.fd < 0) {
        c.problem = "cannot listen on " + place.socketPath;
        c.lock.reset();
        return c;
    }
    c.listener.reset(l.fd);
    c.role = Role::first;
    return c;
}

std::optional<std::string> askToShow(const Place& place, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string request = std::string(showRequest) + "\n";
    for (;;) {
        // One exchange is tried even with a timeout of zero, since the time is checked after it.
        const int left = remainingMs(deadline);
        if (auto answer = ServiceSocket::exchange(place.socketPath, request, left, {kMaxRequest, true})) {
            while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r'))
                answer->pop_back();
            return answer;
        }
        if (remainingMs(deadline) <= 0)
            return std::nullopt;
        // The running copy may hold the lock before it listens: try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, remainingMs(deadline))));
    }
}

Request takeRequest(int listenerFd, uid_t uid, int timeoutMs)
{
    Request r;
    ServiceSocket::Accepted accepted = ServiceSocket::accept(listenerFd);
    if (accepted.outcome != ServiceSocket::AcceptOutcome::Accepted) {
        // Only a connection lost before it was taken is worth another try now; a failing socket or a
        // process out of descriptors is tried again when the socket next reports a connection.
        r.outcome = accepted.outcome == ServiceSocket::AcceptOutcome::TryAgain ? RequestOutcome::noRequest
                                                                               : RequestOutcome::nothingWaiting;
        return r;
    }
    // The user is checked before a byte of the request is read.
    const auto peer = ServiceSocket::peer(accepted.connection.get());
    if (!peer || peer->uid != uid) {
        r.outcome = RequestOutcome::refused;
        return r;
    }
    // One deadline covers the whole line, so pieces that come slowly do not restart the wait. From
    // here on an early return keeps the default outcome, noRequest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    char buffer[kMaxRequest];
    for (;;) {
        // The room left is at least one byte, because a line that reaches 256 bytes without a line
        // feed has already ended the call.
        const ServiceSocket::Received got =
            ServiceSocket::receiveWaiting(accepted.connection.get(), buffer, kMaxRequest - line.size());
        if (got.outcome == ServiceSocket::ReceiveOutcome::Received) {
            line.append(buffer, got.count);
            // Bytes after the first line feed are dropped, so a connection carries one request.
            if (const size_t end = line.find('\n'); end != std::string::npos) {
                line.resize(end);
                break;
            }
            if (line.size() >= kMaxRequest)
                return r;
            continue;
        }
        if (got.outcome != ServiceSocket::ReceiveOutcome::NothingYet)
            return r;
        const int left = remainingMs(deadline);
        if (left <= 0)
            return r;
        pollfd p {accepted.connection.get(), POLLIN, 0};
        // A timeout or a signal goes round again: the next pass tries the socket once more, then
        // finds the time used up or polls for the rest.
        if (poll(&p, 1, left) < 0 && errno != EINTR)
            return r;
    }
    r.outcome = RequestOutcome::received;
    r.connection = std::move(accepted.connection);
    r.line = std::move(line);
    return r;
}

void reply(Request& request, std::string_view line)
{
    // A request that was not received carries no connection, so there is nobody to answer.
    if (!request.connection)
        return;
    ServiceSocket::sendLine(request.connection.get(), line);
    ServiceSocket::closeAfterReply(std::move(request.connection));
}

}  // namespace InstanceChannel
