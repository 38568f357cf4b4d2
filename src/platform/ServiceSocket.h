#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// Local stream sockets of a root service: the listening socket handed over by the service manager or
// made here, the peer's credentials, and a one-request client with time-outs.
namespace ServiceSocket {

// The first descriptor the service manager passed under `name` (LISTEN_FDS, LISTEN_PID,
// LISTEN_FDNAMES), or -1. The activation variables are removed from the environment.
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

// The credentials of the process at the other end of a connected socket.
std::optional<Peer> peer(int fd);

// Connects, writes `request` in one write, reads the reply up to the end of the connection. None on
// any failure or when `timeoutMs` passes.
std::optional<std::string> exchange(const std::string& path, const std::string& request, int timeoutMs);

}  // namespace ServiceSocket
