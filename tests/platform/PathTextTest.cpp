/*
 * Checks how paths are cleaned up, split, joined and compared as text, and how the home, root and
 * temporary folders are found. Expected values that depend on the machine are built from TestEnv,
 * whose folders the Paths functions must report as their own. Most path texts name nothing that
 * has to exist.
 */
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

struct StandardizeCase {
    const char* input;
    // A string rather than a literal, since some expectations are joined from the home folder at
    // run time.
    std::string expected;
};

TEST(PathText, StandardizesLikeTheFoundationRules)
{
    const std::string home = TestEnv::home();
    // Each ".." removes the component before it. At the root there is none and it is dropped, but
    // a relative path keeps it: in "a/../../b" the first removes "a", the second stays, giving
    // "../b".
    const StandardizeCase cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/a//b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/../..", "/"},
        {"/Library/Application Support/Foo/../../../System/Library/Bar", "/System/Library/Bar"},
        {"~", home},
        {"~/Library/", home + "/Library"},
        {"~other/x", "~other/x"},
        {"a/../../b", "../b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathText::standardizing(c.input), c.expected) << c.input;
}

TEST(PathText, ComponentsAndNames)
{
    EXPECT_EQ(PathText::components("/a//b/"), (std::vector<std::string> {"/", "a", "b"}));
    EXPECT_EQ(PathText::components("a/b"), (std::vector<std::string> {"a", "b"}));
    EXPECT_EQ(PathText::lastComponent("/Users/x/Library/Caches/com.example.app/"), "com.example.app");
    EXPECT_EQ(PathText::lastComponent("/"), "/");
    EXPECT_EQ(PathText::extension("/Applications/Foo.app"), "app");
    EXPECT_EQ(PathText::extension("/x/.hidden"), "");
    EXPECT_EQ(PathText::extension("/x/archive.tar.gz"), "gz");
    EXPECT_EQ(PathText::deletingLastComponent("/a/b/"), "/a");
    EXPECT_EQ(PathText::deletingLastComponent("/a"), "/");
    // Unlike deletingLastComponent, the result keeps no folder, only the bare name.
    EXPECT_EQ(PathText::deletingExtension("/x/Foo.app"), "Foo");
    EXPECT_EQ(PathText::appending("/a/", "/b"), "/a/b");
    EXPECT_TRUE(PathText::isInside("/a/b", "/a"));
    EXPECT_TRUE(PathText::isInside("/a", "/a"));
    // "/a" is a textual prefix of "/ab" but not a whole component of it, so a plain prefix
    // comparison would fail here.
    EXPECT_FALSE(PathText::isInside("/ab", "/a"));
}

TEST(Paths, HomeAndSystemRootComeFromTheEnvironment)
{
    EXPECT_EQ(Paths::home(), TestEnv::home());
    EXPECT_EQ(Paths::systemRoot(), TestEnv::root());
    EXPECT_EQ(Paths::underRoot("/Applications"), TestEnv::root() + "/Applications");
    EXPECT_EQ(Paths::strippingRoot(TestEnv::root() + "/System/x"), std::optional<std::string>("/System/x"));
    EXPECT_EQ(Paths::strippingRoot("/System/x"), std::nullopt);
}

TEST(Paths, TemporaryFolderMustBePrivate)
{
    EXPECT_EQ(Paths::userTempFolder(), std::optional<std::string>(TestEnv::tmp()));
}

}  // namespace
