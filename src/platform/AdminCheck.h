#pragma once

#include "platform/MonotonicClock.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Whether a user may use a root service: root or a member of the administrators' group. Asking the
// account databases costs a few dozen calls to the system (the name service reads the password and
// group files again each time), which for a service answering one request per connection was most of
// the work of a request. So an answer is kept, but only while every file of the account databases is
// still the one it was read from (same file, size and times) and for at most `maxAgeSeconds`, which
// bounds what a change the files do not show (a directory service) takes to count.
class AdminCheck {
public:
    struct Options {
        std::vector<std::string> databaseFiles = {"/etc/passwd", "/etc/group", "/etc/nsswitch.conf"};
        double maxAgeSeconds = 1.0;
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
        std::function<bool(uid_t)> ask;  // the uncached question; by default the account databases
    };

    AdminCheck();
    explicit AdminCheck(Options options);

    bool isAdministrator(uid_t uid);
    // The same for the process at the other end of a connected socket; false when it cannot be told.
    bool peerIsAdministrator(int fd);

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;  // nanoseconds
        long long changed = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::vector<Stamp> stamps() const;

    Options m_options;
    std::vector<Stamp> m_stamps;  // the files as they were when the answers below were given
    double m_since = 0;
    std::map<uid_t, bool> m_answers;
};
