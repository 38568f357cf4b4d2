#pragma once

#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// One running copy of the application per user and graphical session. The first copy holds a lock
// file for its whole life and listens on a socket beside it; a later launch finds the lock taken and
// asks the first, through the socket, to show its window. The kernel drops the lock with the process,
// so a copy that crashed or was killed never blocks the next one, and its socket file is replaced.
namespace InstanceChannel {

// The session's part of the channel's names, from WAYLAND_DISPLAY, else DISPLAY ("wayland-0",
// "x11-_3a0"). Bytes other than letters, digits, '.' and '-' are written as "_" and two hex digits,
// so different displays never share a name; a long value is cut and ends with a hash of the whole.
std::string sessionKey(const std::optional<std::string>& waylandDisplay, const std::optional<std::string>& display);

// The folder holding the channel: `runtimeDir` when it is an absolute path to a folder of `uid`'s
// with no access for others (as XDG_RUNTIME_DIR must be); otherwise "tidelark-<uid>" inside
// `fallbackBase`, made with mode 0700 when missing and used only when it is a real folder (not a
// link) of `uid`'s with no access for others. None when neither can be used.
std::optional<std::string> folder(const std::optional<std::string>& runtimeDir, const std::string& fallbackBase,
                                  uid_t uid);

struct Place {
    std::string lockPath;
    std::string socketPath;
};
Place place(const std::string& folder, const std::string& sessionKey);

// The place for this process's user and session: XDG_RUNTIME_DIR, else a folder in TMPDIR (or /tmp),
// keyed by WAYLAND_DISPLAY or DISPLAY. None when no private folder can be had.
std::optional<Place> placeForThisSession();


enum class Role {
    first,        // this copy runs: it holds the lock and listens
    running,      // another copy holds the lock
    unavailable,  // the lock or the socket could not be made; `problem` says why
};

struct Claim {
    Role role = Role::unavailable;
    UniqueFd lock;      // held while the copy runs
    UniqueFd listener;  // non-blocking, close-on-exec; valid for the first copy
    std::string problem;
};

// Takes the lock, and when it was free listens on the socket (mode 0600, replacing a socket file left
// by an earlier copy).
Claim claim(const Place& place);

// The request a later launch sends, and the replies of the running copy.
inline constexpr std::string_view showRequest = "show";
inline constexpr std::string_view shownReply = "shown";
inline constexpr std::string_view notShownReply = "not-shown";

// Sends `showRequest` to the copy listening at the place, and waits up to `timeoutMs` for its reply
// line (without the line feed). A copy that holds the lock but does not listen yet (it is starting) is
// tried again until the time is up. None when no reply came.
std::optional<std::string> askToShow(const Place& place, int timeoutMs);

enum class RequestOutcome {
    received,    // `line` holds the request; reply on `connection`
    nothingWaiting,  // also when taking a connection failed: try again when the next one comes
    refused,     // the peer is another user, or its credentials could not be read: closed at once
    noRequest,   // the peer sent no line within the time, or the connection failed: closed
};

struct Request {
    RequestOutcome outcome = RequestOutcome::noRequest;
    UniqueFd connection;
    std::string line;
};

// Takes one waiting connection from the listening socket and reads its request line, waiting up to
// `timeoutMs` for it. Only a peer running as `uid` is heard.
Request takeRequest(int listenerFd, uid_t uid, int timeoutMs);

// Sends the reply line and ends the connection.
void reply(Request& request, std::string_view line);

}  // namespace InstanceChannel
