/*
 * Answers questions about users and groups from the system's account databases. isAdministrator()
 * ties the parts together: it looks up the user, finds the administrators' group, and searches the
 * user's group list for that group's id. A failed lookup at any of these steps counts as not an
 * administrator, while uid 0 passes without a lookup.
 */
#include "platform/Accounts.h"

#include "platform/Env.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace Accounts {

std::optional<gid_t> adminGroup()
{
    if (auto name = Env::nonEmpty("TIDELARK_ADMIN_GROUP")) {
        // A name set in the environment is final: when no such group exists the answer is none,
        // and the usual names are not tried.
        if (const group* g = getgrnam(name->c_str()))
            return g->gr_gid;
        return std::nullopt;
    }
    for (const char* name : {"sudo", "wheel", "admin"})
        if (const group* g = getgrnam(name))
            return g->gr_gid;
    return std::nullopt;
}

std::optional<std::vector<gid_t>> groupsOf(const std::string& userName, gid_t primaryGroup, size_t initialRoom)
{
    size_t room = std::max<size_t>(initialRoom, 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::vector<gid_t> groups(room);
        int count = static_cast<int>(std::min<size_t>(room, 1u << 20));
        if (getgrouplist(userName.c_str(), primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(std::max(count, 0)));
            return groups;
        }
        // Too small: `count` now holds the number needed (glibc); grow at least twofold either way.
        room = std::max(room * 2, static_cast<size_t>(std::max(count, 0)));
    }
    return std::nullopt;
}

bool isAdministrator(uid_t uid)
{
    if (uid == 0)
        return true;
    const passwd* pw = getpwuid(uid);
    if (!pw || !pw->pw_name)
        return false;
    // Copied out because getpwuid() returns static storage that later account lookups may
    // overwrite.
    const std::string name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    auto admin = adminGroup();
    if (!admin)
        return false;
    auto groups = groupsOf(name, primary);
    return groups && std::find(groups->begin(), groups->end(), *admin) != groups->end();
}

bool runsAsRoot() { return getuid() == 0; }

std::string nameOf(uid_t uid)
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

}  // namespace Accounts
