#include "TestEnv.h"
#include "cleaning/CacheCleaner.h"
#include "platform/Glob.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Paths = std::vector<std::string>;

TEST(CacheGlob, ResultsComeInByteOrderAndDotNamesNeedADot)
{
    const std::string base = TestEnv::makeFolder("glob-order");
    for (const char* name : {"b", "B", "_x", "a", ".hidden", "é"})
        TestEnv::makeDirs(base + "/" + name + "/Cache");
    EXPECT_EQ(Glob::expand(base + "/*/Cache"),
              (Paths {base + "/B/Cache", base + "/_x/Cache", base + "/a/Cache", base + "/b/Cache",
                      base + "/é/Cache"}));
    EXPECT_EQ(Glob::expand(base + "/.*/Cache"), (Paths {base + "/.hidden/Cache"}));
    EXPECT_TRUE(Glob::expand(base + "/*/Missing").empty());
    EXPECT_TRUE(Glob::expand("relative/*").empty());
}

TEST(CacheGlob, ALinkMatchedByAWildcardIsOfferedAsItselfAndNeverGoneThrough)
{
    const std::string base = TestEnv::makeFolder("glob-links");
    const std::string outside = TestEnv::makeFolder("glob-outside");
    TestEnv::makeDirs(outside + "/Cache");
    TestEnv::makeDirs(base + "/Profile/Cache");
    ASSERT_EQ(symlink(outside.c_str(), (base + "/Linked").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (base + "/Profile/Other").c_str()), 0);

    // Through "*": the linked profile's Cache lies elsewhere and is not reached.
    EXPECT_EQ(Glob::expand(base + "/*/Cache"), (Paths {base + "/Profile/Cache"}));
    // As the last part, the link itself is a result (the caller acts on the link).
    EXPECT_EQ(Glob::expand(base + "/Profile/*"), (Paths {base + "/Profile/Cache", base + "/Profile/Other"}));
}

// A home folder whose name holds glob characters matches only itself; its look-alike siblings never do.
TEST(CacheGlob, GlobCharactersInTheHomeFolderNeverChangeWhatAPatternMatches)
{
    const std::string parent = TestEnv::makeFolder("glob-home");
    for (const std::string homeName : {"h[o]me", "h*me", "h?me", "h\\me"}) {
        const std::string home = parent + "/" + homeName;
        TestEnv::makeDirs(home + "/Library/Application Support/Google/Chrome/Default/Cache");
        SCOPED_TRACE(homeName);
        // Siblings a wildcard reading of the home's name would match.
        for (const char* lookalike : {"home", "hXme", "hme", "hoome"})
            TestEnv::makeDirs(parent + "/" + lookalike + "/Library/Application Support/Google/Chrome/Default/Cache");
        EXPECT_EQ(CacheCleaner::expand(home, "Library/Application Support/Google/Chrome/*/Cache"),
                  (Paths {home + "/Library/Application Support/Google/Chrome/Default/Cache"}));
        EXPECT_EQ(CacheCleaner::expand(home, "Library/Application Support/Google/Chrome/Default/Cache"),
                  (Paths {home + "/Library/Application Support/Google/Chrome/Default/Cache"}));
    }
    EXPECT_EQ(Glob::escape("/a[1]/*?\\"), "/a\\[1]/\\*\\?\\\\");
}

// Without "*" a pattern is one literal path, even when it holds "?" or "[".
TEST(CacheGlob, APatternWithoutAStarIsTakenLiterally)
{
    const std::string home = TestEnv::makeFolder("glob-literal");
    TestEnv::makeDirs(home + "/Library/Caches/a?b");
    TestEnv::makeDirs(home + "/Library/Caches/axb");
    EXPECT_EQ(CacheCleaner::expand(home, "Library/Caches/a?b"), (Paths {home + "/Library/Caches/a?b"}));
    EXPECT_TRUE(CacheCleaner::expand(home, "Library/Caches/a[x]b").empty());
}

}  // namespace
