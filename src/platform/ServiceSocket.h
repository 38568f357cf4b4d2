#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Local stream sockets of a root service: the listening socket handed over by the service manager or
// made here, the peer's credentials, and a one-request client with time-outs.
namespace ServiceSocket {

// The first descriptor the service manager passed under `name` (LISTEN_FDS, LISTEN_PID,
// LISTEN_FDNAMES), made non-blocking and close-on-exec, or -1. The activation variables are removed
// from the environment.
int activated(const char* name);

enum class ListenError { None, PathTooLong, NotASocket, Create, Bind, Listen };

struct Listener {
    int fd = -1;
    ListenError error = ListenError::None;
    dev_t device = 0;  // the socket file made, to recognise it when removing it
    ino_t inode = 0;
};

// Makes a listening socket at `path`. A socket file already there (left by an earlier run) is replaced;
// anything else at the path is left alone and refused, and so is a path too long for a socket address.
// The file is made with mode `mode`, then given to `owner`:`group` (a failure there is ignored).
Listener listen(const std::string& path, int backlog, uid_t owner, gid_t group, mode_t mode);

// Removes the socket file when it is still the one `listener` made.
void removeSocketFile(const std::string& path, const Listener& listener);

struct Peer {
    uid_t uid;
    gid_t gid;
    pid_t pid;
};

// A peer gone while a reply is written ends nothing: the write just fails. For the whole process.
void ignoreBrokenPipes();

// The credentials of the process at the other end of a connected socket.
std::optional<Peer> peer(int fd);

// The serving side of a connection. Nothing here waits: the caller learns what is there now and waits
// for more on its event loop.

enum class AcceptOutcome {
    Accepted,
    NothingWaiting,    // no connection is queued
    TryAgain,          // interrupted, or the peer gave up before it was taken
    OutOfDescriptors,  // the process or the system has no descriptor or memory to spare: it stays queued
    Failed,
};

struct Accepted {
    AcceptOutcome outcome = AcceptOutcome::Failed;
    UniqueFd connection;  // non-blocking and close-on-exec; valid only when accepted
};

// Takes one queued connection from a non-blocking listening socket.
Accepted accept(int listeningFd);

enum class ReceiveOutcome {
    Received,    // `count` bytes
    Ended,       // the peer closed its side
    NothingYet,  // nothing has come yet (or the call was interrupted)
    Failed,
};

struct Received {
    ReceiveOutcome outcome = ReceiveOutcome::Failed;
    size_t count = 0;
};

// Takes up to `capacity` bytes of what the peer has already sent, without waiting for more.
Received receiveWaiting(int fd, char* buffer, size_t capacity);

// Throws away what the peer has sent so far. True once the peer has closed its side (or the connection
// failed): then nothing more will come.
bool discardWaiting(int fd);

// Sends `line` and a newline without waiting, and without a signal when the peer is gone. A line
// longer than the socket takes at once is cut: replies are short.
void sendLine(int fd, std::string_view line);

// The peer reads the end of the data after what was sent so far.
void endWriting(int fd);

// Ends a connection after its reply: writing is shut down, what the peer sent beyond what was read is
// discarded, and the descriptor closed. Closing with unread bytes would turn the peer's next read into
// a reset instead of the end of the reply.
void closeAfterReply(UniqueFd connection);

// How much of a reply to wait for.
struct ReplyLimit {
    size_t maxBytes = SIZE_MAX;   // stops once this much came (the reply counts as complete)
    bool untilLineFeed = false;   // stops at the first line feed rather than the end of the connection
};

// Connects, writes `request` in one write, reads the reply up to the end of the connection (or the
// limit). None on any failure or when `timeoutMs` passes before the reply is complete.
std::optional<std::string> exchange(const std::string& path, const std::string& request, int timeoutMs,
                                    ReplyLimit limit = {});

}  // namespace ServiceSocket
