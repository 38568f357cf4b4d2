/*
 * Tests the scan that looks for files whose application is no longer installed. A file name is
 * first reduced to a candidate identifier; the scan then drops protected names and candidates
 * related to an installed identifier, and treats launch agents by whether their program still
 * exists. The fixture creates the folders, each test adds files, and LeftoverFinder::orphans
 * receives the installed identifiers. Results go through byName() so that tests can look them up
 * by file name, except where their order matters.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "removal/LeftoverFinder.h"

#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

using Opt = std::optional<std::string>;

TEST(OrphanScan, CandidateIdentifiers)
{
    struct Case {
        const char* name;
        bool byHost;
        Opt candidate;
    };
    // A name loses one known suffix and its group or team prefixes, and what remains must look
    // like an identifier. "ABCDE12345.group.com.vendor.x" loses both prefixes and gives
    // "com.vendor.x". "com.vendor.plist" loses its suffix, is left with two components and gives
    // nothing, because three are needed. The hardware identifier is cut off just for ByHost names;
    // elsewhere it stays part of the candidate. Letter case is kept, as "com.Vendor.Tool" shows.
    const Case cases[] = {
        {"com.vendor.tool.plist", false, "com.vendor.tool"},
        {"com.Vendor.Tool.savedState", false, "com.Vendor.Tool"},
        {"com.vendor.tool.log.lockfile", false, "com.vendor.tool.log"},  // ".log" is tested before ".lockfile"
        {"com.vendor.tool.0A1B2C3D-1234-5678-9ABC-DEF012345678.plist", true, "com.vendor.tool"},
        {"com.vendor.tool.0A1B2C3D-1234-5678-9ABC-DEF012345678.plist", false,
         "com.vendor.tool.0A1B2C3D-1234-5678-9ABC-DEF012345678"},
        {"com.vendor.tool.abcdef", true, "com.vendor.tool.abcdef"},  // too short for a hardware identifier
        {"ABCDE12345.com.vendor.shared", false, "com.vendor.shared"},
        {"group.com.vendor.shared", false, "com.vendor.shared"},
        {"SystemGroup.com.vendor.x", false, "com.vendor.x"},
        {"ABCDE12345.group.com.vendor.x", false, "com.vendor.x"},
        {"1vendor.com.x", false, std::nullopt},
        {"a.b.c", false, std::nullopt},
        {"com.vendor", false, std::nullopt},
        {"com.vendor.plist", false, std::nullopt},
        {"com..vendor.x", false, std::nullopt},
        {"com.vendor.my tool", false, std::nullopt},
        {"com.vendor.tool_x-y", false, "com.vendor.tool_x-y"},
        {"org.café.app", false, "org.café.app"},
        {"abcdefghijklm.vendor.app", false, std::nullopt},  // first component longer than 12
        {"a.b.c.d.e.f.g.h.i", false, std::nullopt},         // more than 8 components
        {"", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeftoverFinder::candidateIdentifier(c.name, c.byHost), c.candidate) << c.name;
}

// The key is the file name without its folder, so of two items with the same name in different
// folders the later one replaces the earlier. Tests that use this map give their expected finds
// distinct names.
std::map<std::string, FoundItemRef> byName(const std::vector<FoundItemRef>& items)
{
    std::map<std::string, FoundItemRef> out;
    for (const auto& i : items)
        out[i->name()] = i;
    return out;
}

class OrphanScanFixture : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The folders have to exist up front because the tests
    // write into them by joining a file name to the stored path.
    void SetUp() override
    {
        prefs = TestEnv::makeDirs(Fixtures::userLibrary("Preferences"));
        TestEnv::makeDirs(Fixtures::userLibrary("Preferences/ByHost"));
        support = TestEnv::makeDirs(Fixtures::userLibrary("Application Support"));
        agents = TestEnv::makeDirs(Fixtures::userLibrary("LaunchAgents"));
    }
    std::string prefs, support, agents;
};

TEST_F(OrphanScanFixture, ReportsWhatNoInstalledApplicationOwns)
{
    TestEnv::writeFile(prefs + "/com.vendor.tool.plist", "x");
    TestEnv::writeFile(prefs + "/com.other.thing.plist", "x");
    // This file and the next four look like orphans by their form, yet none may be reported: their
    // identifiers are excluded even though no installed application is passed in.
    TestEnv::writeFile(prefs + "/com.apple.Safari.plist", "x");
    TestEnv::writeFile(prefs + "/is.workflow.my.plist", "x");
    TestEnv::writeFile(prefs + "/homebrew.mxcl.thing.plist", "x");
    TestEnv::writeFile(prefs + "/com.dortania.opencore.plist", "x");
    TestEnv::writeFile(prefs + "/com.velmorcade.tidelark.plist", "x");
    // Gives no candidate, since "com.vendor" has two components once the suffix is gone.
    TestEnv::writeFile(prefs + "/com.vendor.plist", "x");
    TestEnv::makeDirs(Fixtures::userLibrary("Group Containers/group.com.apple.notes"));
    TestEnv::writeFile(prefs + "/ByHost/com.gone.app.0A1B2C3D-1234-5678-9ABC-DEF012345678.plist", "x");
    TestEnv::makeDirs(support + "/ABCDE12345.com.gone.shared/inner");

    // Four finds remain: the tool and thing preferences, the ByHost file and the folder with the
    // team prefix. For that folder the top entry is reported, not its inner folder.
    auto found = byName(LeftoverFinder::orphans({}));
    EXPECT_EQ(found.size(), 4u);
    // Asserted before the lookup, because operator[] on a missing key would insert a null item and
    // the checks below would dereference it.
    ASSERT_TRUE(found.count("com.vendor.tool.plist"));
    const auto& tool = found["com.vendor.tool.plist"];
    EXPECT_EQ(tool->confidence, Confidence::medium);
    EXPECT_EQ(tool->reason, "App com.vendor.tool não encontrado");
    EXPECT_EQ(tool->location, "Preferências");
    // Orphans are a guess from names, so a find starts unselected.
    EXPECT_FALSE(tool->selected());
    EXPECT_TRUE(found.count("com.other.thing.plist"));
    EXPECT_TRUE(found.count("com.gone.app.0A1B2C3D-1234-5678-9ABC-DEF012345678.plist"));
    EXPECT_EQ(found["com.gone.app.0A1B2C3D-1234-5678-9ABC-DEF012345678.plist"]->location, "Preferências (ByHost)");
    EXPECT_TRUE(found.count("ABCDE12345.com.gone.shared"));
}

TEST_F(OrphanScanFixture, InstalledIdentifiersTheirRelativesAndVendors)
{
    TestEnv::writeFile(prefs + "/com.vendor.tool.plist", "x");
    TestEnv::writeFile(prefs + "/com.vendor.tool.agent.plist", "x");
    TestEnv::writeFile(prefs + "/com.vendor.suite.plist", "x");
    TestEnv::writeFile(prefs + "/COM.Acme.Editor.plist", "x");
    TestEnv::writeFile(prefs + "/com.vendor.gone.plist", "x");

    // Relationship is judged in both directions along the dotted name. "com.vendor.tool.agent"
    // extends the installed "com.vendor.tool", and the installed "com.vendor.suite.app" extends
    // "com.vendor.suite". "com.vendor.gone" shares just the vendor part with them, so it is
    // reported, but with low confidence and a different reason.
    auto found = byName(LeftoverFinder::orphans({"com.vendor.tool", "com.vendor.suite.app", "com.acme.editor"}));
    EXPECT_FALSE(found.count("com.vendor.tool.plist"));        // installed
    EXPECT_FALSE(found.count("com.vendor.tool.agent.plist"));  // extends an installed identifier
    EXPECT_FALSE(found.count("com.vendor.suite.plist"));       // an installed identifier extends it
    EXPECT_FALSE(found.count("COM.Acme.Editor.plist"));        // installed, in another letter case
    ASSERT_TRUE(found.count("com.vendor.gone.plist"));
    EXPECT_EQ(found["com.vendor.gone.plist"]->confidence, Confidence::low);
    EXPECT_EQ(found["com.vendor.gone.plist"]->reason, "Fabricante tem outro app instalado — verifique");
}

TEST_F(OrphanScanFixture, ApplicationsTheDesktopStillKnowsAreNotOrphans)
{
    // The set passed to orphans is empty, so the application must be discovered by the scan
    // itself. Its identifier differs from the file name in letter case.
    Fixtures::makeApp(TestEnv::root() + "/Applications", Fixtures::App("Kept.app", Fixtures::info("com.kept.App")));
    TestEnv::writeFile(prefs + "/com.kept.app.plist", "x");
    EXPECT_TRUE(LeftoverFinder::orphans({}).empty());
}

TEST_F(OrphanScanFixture, LaunchAgentsAreReportedOnlyWhenTheirProgramIsGone)
{
    const std::string program = TestEnv::writeFile(TestEnv::makeFolder("bin") + "/agent", "#!/bin/sh\n");
    Fixtures::launchdPlist(agents + "/com.vendor.agent.plist", "com.vendor.agent", {program, "--run"});
    // A program given relative to a bundle cannot be checked as a path of its own, so the file
    // gets the benefit of the doubt.
    Fixtures::writePlist(agents + "/com.vendor.bundled.plist",
                         PlistValue::makeDictionary({{"BundleProgram", PlistValue::makeString("Contents/MacOS/x")}}));
    // Names no program at all, so nothing on disk speaks for keeping it and it is reported.
    Fixtures::writePlist(agents + "/com.vendor.bare.plist",
                         PlistValue::makeDictionary({{"Label", PlistValue::makeString("com.vendor.bare")}}));
    TestEnv::writeFile(agents + "/com.vendor.broken.plist", "not a plist");
    // The list holds the path as the system would write it, while the file is created below the
    // test's system root. The scan has to look there as well, or the helper would seem to be gone.
    Fixtures::writePlist(agents + "/com.vendor.system.plist",
                         PlistValue::makeDictionary({{"Program", PlistValue::makeString("/Library/Tools/helper")}}));
    TestEnv::writeFile(TestEnv::root() + "/Library/Tools/helper", "x");  // the program, below the system root

    auto found = byName(LeftoverFinder::orphans({}));
    EXPECT_FALSE(found.count("com.vendor.agent.plist"));
    EXPECT_FALSE(found.count("com.vendor.bundled.plist"));
    EXPECT_FALSE(found.count("com.vendor.broken.plist"));
    EXPECT_FALSE(found.count("com.vendor.system.plist"));
    EXPECT_TRUE(found.count("com.vendor.bare.plist"));

    // Removing the program and scanning again turns the same agent into an orphan. This shows that
    // the program's existence was the reason it was spared, and that it is checked anew in each
    // scan.
    unlink(program.c_str());
    found = byName(LeftoverFinder::orphans({}));
    ASSERT_TRUE(found.count("com.vendor.agent.plist"));
    EXPECT_EQ(found["com.vendor.agent.plist"]->location, "LaunchAgents (usuário)");
}

// The program is followed through symbolic links as launchd would start it: a link whose target is
// gone is no program, one that leads to a program is.
TEST_F(OrphanScanFixture, AProgramThatIsADanglingLinkIsGone)
{
    const std::string bin = TestEnv::makeFolder("bin");
    const std::string real = TestEnv::writeFile(bin + "/real", "#!/bin/sh\n");
    struct Case {
        const char* job;
        std::string program;   // what the list names
        std::string target;    // the link's target; none: no link
        bool reported;
    };
    // The chain row leads from "chain" to "dangling" to "missing", so looking at the first link
    // alone would take it for a program. In the last row the list keeps the plain system path,
    // while the link itself is made below the test's root.
    const Case cases[] = {
        {"com.vendor.dangling", bin + "/dangling", bin + "/missing", true},
        {"com.vendor.linked", bin + "/linked", real, false},
        {"com.vendor.chain", bin + "/chain", bin + "/dangling", true},
        {"com.vendor.system", "/Library/Tools/gone-helper", "/nonexistent/helper", true},
    };
    for (const Case& c : cases) {
        std::string where = c.program;
        // rfind with start position 0 can match only at the beginning, which makes this a test for
        // the prefix "/Library/".
        if (c.program.rfind("/Library/", 0) == 0)
            where = TestEnv::makeDirs(TestEnv::root() + "/Library/Tools") + "/gone-helper";   // below the system root
        // A link that was not created would also count as a missing program, so the dangling rows
        // would pass for the wrong reason. The assertion rules that out.
        ASSERT_EQ(symlink(c.target.c_str(), where.c_str()), 0) << where;
        Fixtures::launchdPlist(agents + "/" + c.job + ".plist", c.job, {c.program});
    }
    const auto found = byName(LeftoverFinder::orphans({}));
    for (const Case& c : cases)
        EXPECT_EQ(found.count(std::string(c.job) + ".plist") == 1, c.reported) << c.job;
}

TEST_F(OrphanScanFixture, OnlyTheOrphanRowsAreSearchedAndNestedItemsCollapse)
{
    // This report and the service below carry a valid orphan name but lie in folders that the
    // orphan scan does not search, so two of the four entries are expected.
    TestEnv::writeFile(Fixtures::userLibrary("Logs/DiagnosticReports/com.gone.tool.crash"), "x");
    TestEnv::writeFile(Fixtures::userLibrary("Services/com.gone.tool.service"), "x");
    TestEnv::makeDirs(Fixtures::userLibrary("Caches/com.gone.tool"));
    TestEnv::writeFile(Fixtures::userLibrary("Logs/com.gone.tool.log"), "x");
    const auto items = LeftoverFinder::orphans({});
    ASSERT_EQ(items.size(), 2u);
    // Sorted by path at equal confidence.
    EXPECT_EQ(items[0]->path, Fixtures::userLibrary("Caches/com.gone.tool"));
    EXPECT_EQ(items[1]->path, Fixtures::userLibrary("Logs/com.gone.tool.log"));
}

}  // namespace
