/*
 * Checks who counts as an administrator and how a user's groups are read, against the accounts of
 * the machine the tests run on. Since those differ, a test skips itself when the group or user it
 * needs is not there. The administrator group is chosen through an environment variable, which the
 * first test sets and later removes.
 */
#include "platform/Accounts.h"
#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sstream>

TEST(Accounts, TheAdminGroupCanBeNamed)
{
    setenv("TIDELARK_ADMIN_GROUP", "nogroup", 1);
    const group* g = getgrnam("nogroup");
    if (!g)
        GTEST_SKIP() << "no group named nogroup here";
    // Copied at once, because getgrnam returns shared storage that a later lookup may overwrite.
    const gid_t nogroup = g->gr_gid;
    EXPECT_EQ(Accounts::adminGroup(), nogroup);
    // Root is an administrator whatever the group is, even when none is found, as the last check
    // shows.
    EXPECT_TRUE(Accounts::isAdministrator(0));
    EXPECT_TRUE(Accounts::isAdministrator(65534));  // nobody's primary group is nogroup
    setenv("TIDELARK_ADMIN_GROUP", "no-such-group-here", 1);
    // An unknown name gives no group at all; there is no fallback to another one.
    EXPECT_FALSE(Accounts::adminGroup());
    EXPECT_FALSE(Accounts::isAdministrator(65534));
    EXPECT_TRUE(Accounts::isAdministrator(0));
    unsetenv("TIDELARK_ADMIN_GROUP");
}

TEST(Accounts, TheGroupListGrowsUntilEveryGroupFits)
{
    // A user listed as a member of some group has at least two groups: its own and that one.
    std::istringstream in(FileIO::readFile("/etc/group").value_or(""));
    for (std::string line; std::getline(in, line);) {
        // The members are the last field: "audio:x:29:alpha,beta" gives "alpha,beta", and the
        // first name, "alpha", is used.
        const std::string members = line.substr(line.rfind(':') + 1);
        if (members.empty())
            continue;
        const std::string user = members.substr(0, members.find(','));
        const passwd* pw = getpwnam(user.c_str());
        if (!pw)
            continue;
        const gid_t primary = pw->pw_gid;
        auto roomy = Accounts::groupsOf(user, primary, 1024);
        // Room for one group can't hold the two or more this user has, so the list must grow and
        // still match the roomy result.
        auto tight = Accounts::groupsOf(user, primary, 1);
        ASSERT_TRUE(roomy && tight);
        ASSERT_GE(roomy->size(), 2u);
        EXPECT_EQ(*tight, *roomy);
        return;
    }
    GTEST_SKIP() << "no user here belongs to a second group";
}
