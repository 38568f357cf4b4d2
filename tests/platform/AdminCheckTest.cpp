#include "TestEnv.h"
#include "platform/AdminCheck.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An answer kept too long would let a user removed from the administrators go on using the service;
// each case changes what the databases say after a first answer and tells whether the change counts.
TEST(AdminCheck, AnAnswerLastsOnlyWhileTheDatabasesStayTheSame)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& group, FakeClock& clock)> change;
        bool seen;  // the second answer follows the databases' new answer
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](const std::string&, FakeClock& clock) { clock.advance(0.5); }, false},
        {"the group file rewritten in place",
         [](const std::string& group, FakeClock&) { TestEnv::writeFile(group, "sudo:x:27:\n"); }, true},
        {"the group file replaced by another",
         [](const std::string& group, FakeClock&) {
             const std::string other = TestEnv::writeFile(group + ".new", "sudo:x:27:someone\n");
             std::rename(other.c_str(), group.c_str());
         },
         true},
        {"the group file removed", [](const std::string& group, FakeClock&) { std::remove(group.c_str()); }, true},
        {"the longest time an answer is kept passed", [](const std::string&, FakeClock& clock) { clock.advance(1.0); },
         true},
    };
    for (const Case& c : cases) {
        const std::string folder = TestEnv::makeFolder("accounts");
        const std::string group = TestEnv::writeFile(folder + "/group", "sudo:x:27:someone\n");
        const std::string passwd = TestEnv::writeFile(folder + "/passwd", "someone:x:1000:1000::/home/someone:/bin/sh\n");
        auto clock = std::make_shared<FakeClock>();
        bool admin = true;
        AdminCheck::Options options;
        options.databaseFiles = {passwd, group};
        options.maxAgeSeconds = 1.0;
        options.clock = clock;
        options.ask = [&](uid_t) { return admin; };
        AdminCheck check(options);
        ASSERT_TRUE(check.isAdministrator(1000)) << c.what;
        admin = false;  // what the databases say from now on
        c.change(group, *clock);
        EXPECT_EQ(check.isAdministrator(1000), !c.seen) << c.what;
    }
}

TEST(AdminCheck, EachUserHasItsOwnAnswerAndRootIsAlwaysOne)
{
    const std::string folder = TestEnv::makeFolder("accounts");
    auto clock = std::make_shared<FakeClock>();
    std::map<uid_t, bool> admins = {{1000, true}, {1001, false}};
    AdminCheck::Options options;
    options.databaseFiles = {TestEnv::writeFile(folder + "/group", "sudo:x:27:a\n")};
    options.clock = clock;
    options.ask = [&](uid_t uid) { return admins[uid]; };
    AdminCheck check(options);
    EXPECT_TRUE(check.isAdministrator(1000));
    EXPECT_FALSE(check.isAdministrator(1001));
    EXPECT_TRUE(check.isAdministrator(1000));
    EXPECT_TRUE(check.isAdministrator(0));
    // Asked about many users, it still answers each rightly.
    for (uid_t uid = 2000; uid < 2200; ++uid)
        admins[uid] = uid % 3 == 0;
    for (uid_t uid = 2000; uid < 2200; ++uid)
        EXPECT_EQ(check.isAdministrator(uid), uid % 3 == 0) << uid;
    EXPECT_FALSE(check.isAdministrator(1001));
}

// A clock that went back (a fake one set by hand, or a broken one) never stretches an answer's life.
TEST(AdminCheck, AClockThatGoesBackEndsTheAnswer)
{
    const std::string folder = TestEnv::makeFolder("accounts");
    auto clock = std::make_shared<FakeClock>(100);
    bool admin = true;
    AdminCheck::Options options;
    options.databaseFiles = {TestEnv::writeFile(folder + "/group", "sudo:x:27:a\n")};
    options.clock = clock;
    options.ask = [&](uid_t) { return admin; };
    AdminCheck check(options);
    EXPECT_TRUE(check.isAdministrator(1000));
    admin = false;
    clock->set(50);
    EXPECT_FALSE(check.isAdministrator(1000));
}

}  // namespace
