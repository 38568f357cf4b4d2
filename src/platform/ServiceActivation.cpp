#include "platform/ServiceSocket.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-daemon.h>

// Apart from the rest of the sockets' code, so a program that never takes a socket from the service
// manager does not load the service manager's library (and all it loads in turn) at every start.
namespace ServiceSocket {

int activated(const char* name)
{
    char** names = nullptr;
    const int count = sd_listen_fds_with_names(1, &names);
    int found = -1;
    for (int i = 0; i < count; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        if (found < 0 && names && names[i] && std::strcmp(names[i], name) == 0) {
            found = fd;
        } else {
            // Not the one asked for, and nothing else of ours would ever close it.
            UniqueFd unwanted(fd);
        }
    }
    if (names) {
        for (int i = 0; i < count; ++i)
            free(names[i]);
        free(names);
    }
    if (found >= 0) {
        fcntl(found, F_SETFD, FD_CLOEXEC);
        // The service waits for connections on its event loop, never in accept.
        const int flags = fcntl(found, F_GETFL);
        if (flags >= 0)
            fcntl(found, F_SETFL, flags | O_NONBLOCK);
    }
    return found;
}

}  // namespace ServiceSocket
