/*
 * Puts minimal bundles and one desktop entry into the application folders of the test root and the
 * test home, then looks them up by identifier.
 */
#include "platform/Plist.h"
#include "platform/Workspace.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

// The identifier is the bundle's whole content: no executable and no name, so a match can come
// only from the Info.plist or the path.
void makeBundle(const std::string& path, const std::string& id)
{
    TestEnv::makeDirs(path + "/Contents");
    Plist::writeFileAtomically(path + "/Contents/Info.plist",
                               PlistValue::makeDictionary({{"CFBundleIdentifier", PlistValue::makeString(id)}}));
}

TEST(ApplicationLookup, FindsBundlesAndDesktopEntries)
{
    makeBundle(TestEnv::root() + "/Applications/Tool.app", "com.vendor.Tool");
    makeBundle(TestEnv::root() + "/Applications/Utilities/Util.app", "com.vendor.util");
    makeBundle(TestEnv::root() + "/System/Library/CoreServices/Finder.app", "com.apple.finder");
    makeBundle(TestEnv::home() + "/Applications/Mine.app", "org.example.mine");
    TestEnv::writeFile(TestEnv::home() + "/.local/share/applications/org.videolan.VLC.desktop", "[Desktop Entry]\n");

    ApplicationLookup lookup;
    // The bundle spells its identifier with a capital T, so the lookup has to ignore case.
    EXPECT_EQ(lookup.urlForApplication("com.vendor.tool"), std::optional<std::string>(TestEnv::root() + "/Applications/Tool.app"));
    EXPECT_TRUE(lookup.urlForApplication("com.vendor.util"));
    EXPECT_TRUE(lookup.urlForApplication("com.apple.finder"));
    EXPECT_TRUE(lookup.urlForApplication("org.example.mine"));
    // The desktop entry holds no identifier, so its file name without the extension has to match.
    EXPECT_TRUE(lookup.urlForApplication("org.videolan.VLC"));
    EXPECT_FALSE(lookup.urlForApplication("com.vendor.gone"));
    // Path parts in an identifier give no result, and neither does an empty identifier.
    EXPECT_FALSE(lookup.urlForApplication("../../etc/passwd"));
    EXPECT_FALSE(lookup.urlForApplication(""));
}

}  // namespace
