/*
 * Lays out application bundles in the test system's and the test home's Applications folders and
 * checks the entries AppCatalog makes from them. scan walks those folders and returns a sorted
 * list, while make builds one entry from a bundle path wherever it lies. Name, identifier, version
 * and protection are read straight from the entry; the team and the nested identifiers are asked
 * for through methods that fill them on first use. The last test shows that these values are then
 * kept for the life of the entry.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "platform/PathText.h"
#include "removal/AppCatalog.h"
#include "removal/Protection.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

std::string systemApps() { return Fixtures::system("/Applications"); }
std::string userApps() { return TestEnv::home() + "/Applications"; }

// Keeps the order of the list, so comparing the result checks the sort as well as the content.
std::vector<std::string> paths(const std::vector<InstalledAppRef>& apps)
{
    std::vector<std::string> out;
    for (const auto& a : apps)
        out.push_back(a->path());
    return out;
}

TEST(AppCatalog, WalksTwoLevelsSkipsHiddenAndDedupesLinks)
{
    const std::string foo = Fixtures::makeApp(systemApps(), {"Foo.app", Fixtures::info("com.example.foo")});
    TestEnv::makeDirs(userApps());
    // The link in the home's folder leads to the same bundle, which must be listed once, under its
    // real path.
    ASSERT_EQ(symlink(foo.c_str(), (userApps() + "/Foo.app").c_str()), 0);
    Fixtures::makeApp(systemApps() + "/Utilities", {"Terminal.app", Fixtures::info("com.example.terminal")});
    Fixtures::makeApp(systemApps() + "/Vendor/Suite", {"Tool.app", Fixtures::info("com.example.tool")});
    // Three folders down, one more than the walk goes; Vendor/Suite above is the deepest level
    // that still counts.
    Fixtures::makeApp(systemApps() + "/A/B/C", {"Deep.app", Fixtures::info("com.example.deep")});
    Fixtures::makeApp(systemApps(), {".Hidden.app", Fixtures::info("com.example.hidden")});
    Fixtures::makeApp(systemApps() + "/.secret", {"Inside.app", Fixtures::info("com.example.inside")});
    Fixtures::makeApp(systemApps(), {"Upper.APP", Fixtures::info("com.example.upper")});
    // A helper inside a bundle is not an application of its own for the list, so the walk must not
    // enter Foo.app.
    Fixtures::makeApp(systemApps() + "/Foo.app/Contents/Library/LoginItems", {"Nested.app", Fixtures::info("com.example.foo.nested")});
    // The suffix alone makes an entry: this plain file is listed although it is not a folder.
    TestEnv::writeFile(systemApps() + "/Plain.app", "not a folder");
    // The byte 0xff cannot occur in UTF-8, and a folder with such a name is left out of the list.
    TestEnv::makeDirs(systemApps() + "/Bad\xff.app");

    const auto apps = AppCatalog::scan();
    // The order follows the name and not the path: Foo, Plain, Terminal, Tool, Upper. The last one
    // also shows that the extension matches in capitals.
    const std::vector<std::string> expected = {
        foo,
        systemApps() + "/Plain.app",
        systemApps() + "/Utilities/Terminal.app",
        systemApps() + "/Vendor/Suite/Tool.app",
        systemApps() + "/Upper.APP",
    };
    EXPECT_EQ(paths(apps), expected);
    // With no Info.plist to read, the name comes from the file name, the identifier is absent and
    // the version is an empty text rather than an absent one.
    const auto plain = apps[1];
    EXPECT_EQ(plain->name, "Plain");
    EXPECT_EQ(plain->displayNames, std::vector<std::string> {"Plain"});
    EXPECT_EQ(plain->bundleID, std::nullopt);
    EXPECT_EQ(plain->version, "");
    EXPECT_FALSE(plain->isProtected);
    EXPECT_EQ(apps[4]->name, "Upper");
}

TEST(AppCatalog, SortsByNameAndKeepsFoundOrderForEqualNames)
{
    // Made first and expected last, so the order of creation cannot pass for the sort. Alpha and
    // alpha count as equal names, and the order in which they were found decides between them.
    Fixtures::makeApp(systemApps(), {"zeta.app", Fixtures::info("com.example.zeta")});
    Fixtures::makeApp(systemApps(), {"Alpha.app", Fixtures::info("com.example.alpha1")});
    Fixtures::makeApp(userApps(), {"alpha.app", Fixtures::info("com.example.alpha2")});
    const auto apps = AppCatalog::scan();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]->bundleID, "com.example.alpha1");  // /Applications before the home folder's
    EXPECT_EQ(apps[1]->bundleID, "com.example.alpha2");
    EXPECT_EQ(apps[2]->name, "zeta");
}

TEST(AppCatalog, ReadsXmlAndBinaryInfoPlists)
{
    struct Case {
        const char* what;
        PlistValue info;
        bool binary;
        std::vector<std::string> displayNames;
        std::optional<std::string> id;
        std::string version;
    };
    // The executable repeats the bundle name, so Full Name must appear once in the display names,
    // after the file name and CFBundleDisplayName. The version 2.1 wins over the CFBundleVersion
    // of 210.
    PlistValue full = Fixtures::info("com.example.full", "Full Name", "2.1");
    full.set("CFBundleDisplayName", PlistValue::makeString("Shown"));
    full.set("CFBundleExecutable", PlistValue::makeString("Full Name"));
    full.set("CFBundleVersion", PlistValue::makeString("210"));
    // The bundle name equals the file name and the display name is empty, so neither adds an
    // entry. With no version given to info, CFBundleVersion supplies the 7.
    PlistValue sameName = Fixtures::info("com.example.same", "Same");
    sameName.set("CFBundleDisplayName", PlistValue::makeString(""));
    sameName.set("CFBundleVersion", PlistValue::makeString("7"));
    // An integer identifier and a boolean name count as absent; they are not turned into text.
    PlistValue oddTypes = PlistValue::makeDictionary();
    oddTypes.set("CFBundleIdentifier", PlistValue::makeInteger(3));
    oddTypes.set("CFBundleName", PlistValue::makeBool(true));
    const std::vector<Case> cases = {
        {"xml", full, false, {"Full", "Shown", "Full Name"}, "com.example.full", "2.1"},
        {"binary", full, true, {"Full", "Shown", "Full Name"}, "com.example.full", "2.1"},
        {"name equal to the file name, empty display name", sameName, true, {"Same"}, "com.example.same", "7"},
        {"values of other types", oddTypes, false, {"Odd"}, std::nullopt, ""},
        {"array instead of a dictionary", PlistValue::makeArray(), false, {"Arr"}, std::nullopt, ""},
    };
    const std::string folder = TestEnv::makeFolder("make");
    // Runs parallel to the cases: names[i] belongs to cases[i]. A new case needs a name here too,
    // or the loop reads past the end.
    const char* names[] = {"Full.app", "Full.app", "Same.app", "Odd.app", "Arr.app"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string sub = TestEnv::makeFolder("case");
        const std::string bundle = sub + "/" + names[i];
        TestEnv::makeDirs(bundle + "/Contents");
        Fixtures::writePlist(bundle + "/Contents/Info.plist", c.info, c.binary);
        const auto app = AppCatalog::make(bundle);
        EXPECT_EQ(app->displayNames, c.displayNames) << c.what;
        EXPECT_EQ(app->bundleID, c.id) << c.what;
        EXPECT_EQ(app->version, c.version) << c.what;
    }
    (void)folder;
}

TEST(AppCatalog, ProtectionAndOpenCoreFlags)
{
    const std::string own = Protection::ownBundleID();
    std::string upper = own;
    // toupper is undefined for negative values, which a plain char can hold; hence the cast to
    // unsigned char first. The capitals then prove that the own identifier is matched without
    // regard to case.
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const auto ownApp = AppCatalog::make(Fixtures::makeApp(systemApps(), {"Own.app", Fixtures::info(upper)}));
    EXPECT_TRUE(ownApp->isProtected);
    EXPECT_EQ(ownApp->protectionReason, "Este é o próprio Tidelark.");

    const std::string systemFolder = Fixtures::system("/System/Applications");
    // This bundle meets both conditions, the system folder and the own identifier. The expected
    // reason is the system one, so the location decides first.
    const auto sip = AppCatalog::make(Fixtures::makeApp(systemFolder, {"Mail.app", Fixtures::info(own)}));
    EXPECT_TRUE(sip->isProtected);
    EXPECT_EQ(sip->protectionReason, "App do sistema protegido pelo SIP — não pode ser removido.");

    const auto oclp = AppCatalog::make(
        Fixtures::makeApp(systemApps(), {"Patcher.app", Fixtures::info("COM.Dortania.opencore-legacy-patcher")}));
    // The flag is separate from protection: such an application is marked but can still be
    // removed.
    EXPECT_TRUE(oclp->isOCLP);
    EXPECT_FALSE(oclp->isProtected);
    // An empty PlistValue leaves no identifier to go by, so the flag has to come from the bundle's
    // path.
    const auto byPath = AppCatalog::make(Fixtures::makeApp(systemApps(), {"OpenCore-Patcher.app", PlistValue()}));
    EXPECT_TRUE(byPath->isOCLP);
    const auto plain = AppCatalog::make(Fixtures::makeApp(systemApps(), {"Plain.app", Fixtures::info("com.example.p")}));
    EXPECT_FALSE(plain->isOCLP);
    EXPECT_FALSE(plain->isProtected);
    EXPECT_EQ(plain->protectionReason, std::nullopt);
}

TEST(AppCatalog, NestedIdentifiersOfTheSameVendor)
{
    const std::string app = Fixtures::makeApp(systemApps(), {"Main.app", Fixtures::info("com.vendor.App")});
    const std::string contents = app + "/Contents";
    Fixtures::makeApp(contents + "/Library/LoginItems", {"Agent.app", Fixtures::info("com.vendor.App.Agent")});
    Fixtures::makeApp(contents + "/PlugIns", {"Share.appex", Fixtures::info("com.vendor.share")});
    Fixtures::makeApp(contents + "/PlugIns", {"Other.appex", Fixtures::info("com.other.x")});
    Fixtures::makeApp(contents + "/XPCServices", {"Same.xpc", Fixtures::info("COM.VENDOR.APP")});
    Fixtures::makeApp(contents + "/Frameworks", {"Kit.framework", Fixtures::info("com.vendor.kit")});
    // A bundle whose Info.plist sits at its top, as some extensions have it.
    Fixtures::writePlist(contents + "/Helpers/Flat.app/Info.plist", Fixtures::info("com.vendor.flat"));
    // These helper tools are plain files, so their file names serve as identifiers. The last one,
    // com.vendorx.tool, shares the leading letters with com.vendor but not the whole part up to
    // the dot, and must not match.
    TestEnv::writeFile(contents + "/Library/LaunchServices/com.vendor.tool");
    TestEnv::writeFile(contents + "/Library/LaunchServices/org.other.tool");
    TestEnv::writeFile(contents + "/Library/LaunchServices/com.vendorx.tool");

    // Left out are the other vendors, the framework and Same.xpc, whose identifier is the
    // application's own in capitals. The remaining four stand in byte order, where the capital A
    // comes before the small letters.
    const std::vector<std::string> expected = {"com.vendor.App.Agent", "com.vendor.flat", "com.vendor.share",
                                               "com.vendor.tool"};
    EXPECT_EQ(AppCatalog::nestedIdentifiers(app, "com.vendor.App"), expected);
    EXPECT_EQ(AppCatalog::make(app)->nestedIDs(), expected);
    // The vendor is taken from the identifier. With no identifier, or with one that has no dot,
    // there is nothing to match against and the result is empty.
    EXPECT_TRUE(AppCatalog::nestedIdentifiers(app, std::nullopt).empty());
    EXPECT_TRUE(AppCatalog::nestedIdentifiers(app, "vendor").empty());
}

TEST(AppCatalog, LazyFieldsAreFilledOnceFromAnyThread)
{
    const std::string app = Fixtures::makeApp(
        systemApps(), {"Signed.app", Fixtures::info("com.vendor.signed"), false, std::nullopt, Fixtures::machO()});
    Fixtures::makeApp(app + "/Contents/PlugIns", {"X.appex", Fixtures::info("com.vendor.signed.x")});
    const auto entry = AppCatalog::make(app);
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vectors do not move. Each thread writes only its own
    // element i, and the vectors themselves need no lock.
    std::vector<std::optional<std::string>> teams(8);
    std::vector<std::vector<std::string>> nested(8);
    // The index is captured by value because the loop variable changes while the threads run; the
    // rest is shared by reference.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            teams[i] = entry->teamID();
            nested[i] = entry->nestedIDs();
        });
    // The results may be read only after the joins, which also keep the captured locals alive for
    // the threads.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(teams[i], "ABCDE12345");
        EXPECT_EQ(nested[i], std::vector<std::string> {"com.vendor.signed.x"});
    }
    // Filled once: a changed executable is not read again.
    TestEnv::writeFile(app + "/Contents/MacOS/Signed", "garbage");
    EXPECT_EQ(entry->teamID(), "ABCDE12345");
    // A new entry for the same path starts unfilled, reads the overwritten executable and finds no
    // team, while the older entry above keeps its value.
    EXPECT_EQ(AppCatalog::make(app)->teamID(), std::nullopt);
}

}  // namespace
