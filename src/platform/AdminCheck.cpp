/*
 * Keeps the answers to "is this user an administrator" and drops them all together once they may
 * be out of date. Each call for a user other than root stats the database files and compares the
 * result with the stamps kept beside the answers; only a missing answer leads to the costly
 * question. The members are changed without a lock, so callers must not share one object between
 * threads unguarded.
 */
#include "platform/AdminCheck.h"

#include "platform/Accounts.h"
#include "platform/ServiceSocket.h"

#include <sys/stat.h>

namespace {

// Answers for more users than this are forgotten together rather than kept without bound.
constexpr size_t kMaxUsers = 64;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

}  // namespace

AdminCheck::AdminCheck() : AdminCheck(Options {}) {}

AdminCheck::AdminCheck(Options options) : m_options(std::move(options))
{
    if (!m_options.ask)
        m_options.ask = Accounts::isAdministrator;
    if (!m_options.clock)
        m_options.clock = MonotonicClock::system();
}

std::vector<AdminCheck::Stamp> AdminCheck::stamps() const
{
    std::vector<Stamp> out;
    out.reserve(m_options.databaseFiles.size());
    for (const std::string& path : m_options.databaseFiles) {
        struct stat st {};
        Stamp s;
        // A file that cannot be examined keeps the default stamp, so its appearing or vanishing
        // counts as a change too.
        if (::stat(path.c_str(), &st) == 0)
            s = {true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
        out.push_back(s);
    }
    return out;
}

bool AdminCheck::isAdministrator(uid_t uid)
{
    if (uid == 0)
        return true;
    const double now = m_options.clock->now();
    std::vector<Stamp> current = stamps();
    // The age runs from the last clearing, not from each user's own answer. The stamps are taken
    // before the question is asked, so a file changed meanwhile differs at the next call and the
    // answer is dropped.
    if (current != m_stamps || !(now - m_since < m_options.maxAgeSeconds) || now < m_since
        || m_answers.size() >= kMaxUsers) {
        m_answers.clear();
        m_stamps = std::move(current);
        m_since = now;
    }
    if (auto it = m_answers.find(uid); it != m_answers.end())
        return it->second;
    const bool admin = m_options.ask(uid);
    m_answers[uid] = admin;
    return admin;
}

bool AdminCheck::peerIsAdministrator(int fd)
{
    auto peer = ServiceSocket::peer(fd);
    return peer && isAdministrator(peer->uid);
}
