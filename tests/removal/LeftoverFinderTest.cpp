/*
 * Builds small file trees under the test home and system root, runs LeftoverFinder::find on them
 * and compares the outcome with exact text. The trees must exist before find is called, because
 * the search reads them from disk. Results mostly pass through describe(), so a change in order,
 * confidence, preselection, label or reason shows up as a string mismatch. The static helpers
 * matchesIdentifier and dedupe are tested directly on plain values, and the last test puts
 * concurrent load on one found item.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "text/Localization.h"
#include "removal/LeftoverFinder.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using Fixtures::system;
using Fixtures::userLibrary;

// The found items as "path|confidence|selected|location|reason" lines, in the finder's order.
std::vector<std::string> describe(const std::vector<FoundItemRef>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i->path + "|" + confidenceLabel(i->confidence) + "|" + (i->selected() ? "on" : "off") + "|"
                      + i->location + "|" + i->reason);
    return out;
}

// Returns the first item with exactly this path, or null when there is none. The pointer is
// borrowed from the shared items in the vector, so the vector has to stay alive while it is used.
const FoundItem* findPath(const std::vector<FoundItemRef>& items, const std::string& path)
{
    for (const auto& i : items)
        if (i->path == path)
            return i.get();
    return nullptr;
}

// Leaves appPath, teamID and teamIsShared at their defaults. Tests that need them set them on the
// returned value before calling find.
SearchTerms terms(std::vector<std::string> ids, std::vector<std::string> names = {})
{
    SearchTerms t;
    t.ids = std::move(ids);
    t.names = std::move(names);
    return t;
}

TEST(LeftoverFinder, MatchesIdentifierAsAWholeIdentifier)
{
    struct Case {
        const char* name;
        const char* id;
        bool matches;
    };
    // An identifier must start the name or follow an accepted prefix, and must end at a character
    // that cannot continue it. "com.foo.app_1.log" matches because "_" ends the identifier, while
    // "com.foo.apple.plist" fails because "l" continues it. The accepted prefixes here are
    // "group." and ten letters or digits plus a dot, so "my.com.foo.app" fails even though a dot
    // stands before the identifier. An identifier later in a name does not count either, as the
    // row with "xcom.foo.apple com.foo.app" shows. Letter case is ignored on both sides.
    const Case cases[] = {
        {"com.foo.app.plist", "com.foo.app", true},
        {"com.foo.app", "com.foo.app", true},
        {"group.com.foo.app", "com.foo.app", true},
        {"ABCDE12345.com.foo.app.shared", "com.foo.app", true},
        {"com.foo.app_1.log", "com.foo.app", true},
        {"com.foo.app Agent", "com.foo.app", true},
        {"com.foo.app-helper", "com.foo.app", true},
        {"COM.FOO.APP.plist", "com.Foo.App", true},
        {"com.foo.apple.plist", "com.foo.app", false},
        {"xcom.foo.app", "com.foo.app", false},
        {"my.com.foo.app", "com.foo.app", false},
        {"ABCDE1234.com.foo.app", "com.foo.app", false},   // prefix one character short
        {"ABCDE-2345.com.foo.app", "com.foo.app", false},  // not letters and digits
        {"com.foo.app.com.foo.app", "com.foo.app", true},
        {"xcom.foo.apple com.foo.app", "com.foo.app", false},
        {"foo", "foo", false},                             // an identifier has a dot
        {"", "com.foo.app", false},
        {"com.foo.app", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeftoverFinder::matchesIdentifier(c.name, c.id), c.matches) << c.name << " / " << c.id;
}

TEST(LeftoverFinder, IdentifierAndNameRules)
{
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.foo.app.plist"));
    const std::string support = TestEnv::makeDirs(userLibrary("Application Support/Foo"));
    const std::string caches = TestEnv::makeDirs(userLibrary("Caches/FooBaz"));
    // Must stay out of the result: "foo-bar" merely begins with the searched name "Foo", and names
    // are compared as a whole.
    TestEnv::makeDirs(userLibrary("Logs/foo-bar"));
    const std::string receipt = TestEnv::writeFile(system("/private/var/db/receipts/com.foo.app.bom"));
    TestEnv::writeFile(userLibrary("Preferences/.DS_Store"));
    TestEnv::writeFile(userLibrary("Preferences/com.other.plist"));

    const auto items = LeftoverFinder::find(terms({"com.foo.app"}, {"Foo", "FooBaz", "Updater"}));
    // High confidence comes first, then medium, with paths ordering the items inside each group.
    // Both name matches are medium, but the three-letter "Foo" arrives unselected while the longer
    // "FooBaz" is selected, so a short name needs the user's own decision.
    const std::vector<std::string> expected = {
        pref + "|Alta|on|Preferências|Identificador com.foo.app",
        receipt + "|Alta|on|Recibos de instalação|Identificador com.foo.app",
        support + "|Média|off|Application Support|Nome \"Foo\"",
        caches + "|Média|on|Caches|Nome \"FooBaz\"",
    };
    EXPECT_EQ(describe(items), expected);
}

TEST(LeftoverFinder, GenericNamesAreDroppedAndStemsMatch)
{
    // The name matches although the file has an extension: "Microsoft Word.plist" is compared by
    // its stem "Microsoft Word".
    const std::string word = TestEnv::writeFile(userLibrary("Preferences/Microsoft Word.plist"));
    // These two folders equal searched names exactly and are still not reported, because names
    // this general would claim data of other applications. "Microsoft Word" stays usable since the
    // whole name is judged, not its first word.
    TestEnv::makeDirs(userLibrary("Application Support/Updater"));
    TestEnv::makeDirs(userLibrary("Application Support/Microsoft"));
    const auto items = LeftoverFinder::find(terms({}, {"Updater", "Microsoft Word", "Microsoft", "ab"}));
    EXPECT_EQ(describe(items), std::vector<std::string> {word + "|Média|on|Preferências|Nome \"Microsoft Word\""});
}

TEST(LeftoverFinder, CrashReportsAreFoundByNamePrefixOnlyInDiagnosticFolders)
{
    // A report's name continues after the application's name, so a whole-name comparison would
    // miss it. The prefix has to end at a separator: "Foo_2024" and "foo-2024" count,
    // "Foobar_2024" does not. The same file name directly in Logs is ignored, since the looser
    // rule holds just for the diagnostic folders. These matches are high and selected even for the
    // short name "Foo".
    const std::string report = TestEnv::writeFile(userLibrary("Logs/DiagnosticReports/Foo_2024-01-01-120000_Mac.ips"));
    const std::string systemReport = TestEnv::writeFile(system("/Library/Logs/DiagnosticReports/foo-2024.crash"));
    TestEnv::writeFile(userLibrary("Logs/Foo_2024-01-01-120000_Mac.ips"));
    TestEnv::writeFile(userLibrary("Logs/DiagnosticReports/Foobar_2024.ips"));
    const auto items = LeftoverFinder::find(terms({}, {"Foo"}));
    const std::string reason = L("Relatório de falha de %@", "Foo");
    const std::vector<std::string> expected = {
        report + "|Alta|on|Relatórios de falha|" + reason,
        systemReport + "|Alta|on|Relatórios de falha (sistema)|" + reason,
    };
    EXPECT_EQ(describe(items), expected);
}

TEST(LeftoverFinder, FoldersOfTheTableAreNeverReported)
{
    // Names that equal folders of the table itself: reporting them would hand the table's folders (and
    // through dedupe, everything found inside them) to the removal.
    TestEnv::writeFile(userLibrary("Logs/DiagnosticReports/DiagnosticReports_2024.ips"));
    const std::string report = TestEnv::writeFile(userLibrary("Logs/DiagnosticReports/Foo_2024.ips"));
    TestEnv::makeDirs(userLibrary("Preferences/ByHost"));
    TestEnv::makeDirs(userLibrary("Application Support/CrashReporter"));
    TestEnv::makeDirs(system("/Library/Logs/DiagnosticReports"));
    const std::string byHostPref = TestEnv::writeFile(userLibrary("Preferences/ByHost/com.foo.app.ABC.plist"));

    const auto items = LeftoverFinder::find(
        terms({"com.foo.app"}, {"Diagnostic Reports", "ByHost", "CrashReporter", "Foo"}));
    for (const auto& i : items) {
        EXPECT_NE(i->path, userLibrary("Logs/DiagnosticReports"));
        EXPECT_NE(i->path, userLibrary("Preferences/ByHost"));
        EXPECT_NE(i->path, userLibrary("Application Support/CrashReporter"));
        EXPECT_NE(i->path, system("/Library/Logs/DiagnosticReports"));
    }
    // Leaving out the folders must not stop the search inside them. The crash report and the
    // ByHost preference lie in two of the excluded folders and still have to be found.
    EXPECT_NE(findPath(items, report), nullptr);
    EXPECT_NE(findPath(items, byHostPref), nullptr);
}

TEST(LeftoverFinder, LaunchdPropertyListsThatRunTheApplication)
{
    const std::string app = Fixtures::makeApp(system("/Applications"), {"Foo.app", Fixtures::info("com.foo.app")});
    // Written as the system's own files name it, without the test's system root.
    const std::string runs = Fixtures::launchdPlist(userLibrary("LaunchAgents/net.unrelated.job.plist"), "job",
                                                    {"/Applications/Foo.app/Contents/MacOS/helper", "--run"});
    // The same kind of match with the test's system root left in the program path. Both spellings
    // have to resolve to the application at appPath.
    const std::string runsRooted = Fixtures::launchdPlist(system("/Library/LaunchDaemons/org.other.plist"), "other",
                                                          {app + "/Contents/MacOS/daemon"});
    // The program lies outside the application, so this file can match only through its associated
    // identifier, which is compared without regard to letter case.
    const std::string associated = Fixtures::launchdPlist(system("/Library/LaunchAgents/org.assoc.plist"), "assoc",
                                                          {"/usr/local/bin/x"}, {"COM.FOO.APP"});
    // The program path becomes ".../Foo.appExtra/x". It shares its leading characters with the
    // application's path but is not inside the bundle, so a plain string prefix test would report
    // it wrongly.
    Fixtures::launchdPlist(userLibrary("LaunchAgents/org.prefix.plist"), "prefix", {app + "Extra/x"});
    // A property list that cannot be parsed is passed over and must not end the search for the
    // others.
    TestEnv::writeFile(userLibrary("LaunchAgents/broken.plist"), "not a plist");

    SearchTerms t = terms({"com.foo.app"}, {"Foo"});
    t.appPath = app;
    const auto items = LeftoverFinder::find(t);
    const std::vector<std::string> expected = {
        runs + "|Alta|on|LaunchAgents (usuário)|Executa um programa de dentro do app",
        associated + "|Alta|on|LaunchAgents (sistema)|Associado ao app",
        runsRooted + "|Alta|on|LaunchDaemons|Executa um programa de dentro do app",
    };
    EXPECT_EQ(describe(items), expected);

    // Without appPath there is nothing to compare program paths with, so the two files found by
    // their program drop out and the association by identifier remains.
    SearchTerms noApp = terms({"com.foo.app"});
    const auto withoutPath = LeftoverFinder::find(noApp);
    EXPECT_EQ(describe(withoutPath), std::vector<std::string> {associated + "|Alta|on|LaunchAgents (sistema)|Associado ao app"});
}

TEST(LeftoverFinder, GroupContainersOfTheSameTeam)
{
    const std::string shared = TestEnv::makeDirs(userLibrary("Group Containers/ABCDE12345.shared"));
    // The team prefix is compared with its letter case, so this folder does not belong to
    // ABCDE12345.
    TestEnv::makeDirs(userLibrary("Group Containers/abcde12345.other"));
    SearchTerms t;
    t.teamID = "ABCDE12345";
    int asked = 0;
    // Counts how often find asks whether another application uses the team. The lambda holds the
    // counter by reference, so it is replaced or dropped before the counter goes out of scope.
    t.teamIsShared = [&] {
        ++asked;
        return true;
    };
    EXPECT_EQ(describe(LeftoverFinder::find(t)),
              std::vector<std::string> {shared + "|Baixa|off|Group Containers|Mesmo desenvolvedor (Team ID ABCDE12345), usado por outro app"});
    EXPECT_EQ(asked, 1);
    // The same folder rises from low and unselected to medium and selected once no other
    // application shares the team. The answer decides whether the container is proposed for
    // removal.
    t.teamIsShared = [] { return false; };
    EXPECT_EQ(describe(LeftoverFinder::find(t)),
              std::vector<std::string> {shared + "|Média|on|Group Containers|Mesmo desenvolvedor (Team ID ABCDE12345)"});
    // The default answer is "shared".
    SearchTerms defaults;
    defaults.teamID = "ABCDE12345";
    // With no callback set, the cautious answer applies. Using at() makes an empty result fail the
    // test with an exception instead of reading past the end.
    EXPECT_EQ(LeftoverFinder::find(defaults).at(0)->confidence, Confidence::low);
}

TEST(LeftoverFinder, DescendsIntoVendorFoldersOfNormalRowsOnly)
{
    // No search term in the first call says "Acme"; the vendor folder is recognised from the
    // middle part of "com.acme.editor". Its contents are then tested like entries of the row
    // itself, so Editor is found while Other and .DS_Store are not. The LaunchAgents copy stays
    // unreported because rows of the launchd kind are not descended into.
    const std::string supportVendor = TestEnv::makeDirs(userLibrary("Application Support/Acme"));
    const std::string editor = TestEnv::makeDirs(userLibrary("Application Support/Acme/Editor"));
    TestEnv::writeFile(userLibrary("Application Support/Acme/.DS_Store"));
    TestEnv::makeDirs(userLibrary("Application Support/Acme/Other"));
    TestEnv::makeDirs(userLibrary("LaunchAgents/Acme/Editor"));
    const std::string cachesVendor = TestEnv::makeDirs(userLibrary("Caches/acme"));
    const std::string cachesEditor = TestEnv::makeDirs(userLibrary("Caches/acme/Editor"));

    // The location gains the folder's name as it is spelled on disk, hence "Acme" in one line and
    // "acme" in the other.
    const std::vector<std::string> descended = {
        editor + "|Média|on|Application Support \u203A Acme|Nome \"Editor\"",
        cachesEditor + "|Média|on|Caches \u203A acme|Nome \"Editor\"",
    };
    EXPECT_EQ(describe(LeftoverFinder::find(terms({"com.acme.editor"}, {"Editor"}))), descended);

    // A vendor folder that matched by itself is reported whole and not descended into.
    const std::vector<std::string> whole = {
        supportVendor + "|Média|on|Application Support|Nome \"Acme\"",
        cachesVendor + "|Média|on|Caches|Nome \"Acme\"",
        userLibrary("LaunchAgents/Acme") + "|Média|on|LaunchAgents (usuário)|Nome \"Acme\"",
    };
    EXPECT_EQ(describe(LeftoverFinder::find(terms({"com.acme.editor"}, {"Editor", "Acme"}))), whole);
}

TEST(LeftoverFinder, SkipsOpenCoreFilesAndTheApplicationItself)
{
    // The terms name these files outright, by identifier and by name, and they still must not be
    // reported: protection outranks a match.
    TestEnv::makeDirs(userLibrary("Application Support/Dortania"));
    TestEnv::writeFile(userLibrary("Application Support/Dortania/com.dortania.patcher.plist"));
    TestEnv::writeFile(userLibrary("Preferences/com.dortania.opencore-legacy-patcher.plist"));
    // "Tool.app" has the stem "Tool" and would match by name. It is left out because it equals
    // appPath, while the data folder "Tool" beside it is reported.
    const std::string app = TestEnv::makeDirs(userLibrary("Application Support/Tool.app"));
    const std::string data = TestEnv::makeDirs(userLibrary("Application Support/Tool"));
    SearchTerms t = terms({"com.dortania.opencore-legacy-patcher"}, {"Dortania", "Tool"});
    t.appPath = app;
    EXPECT_EQ(describe(LeftoverFinder::find(t)), std::vector<std::string> {data + "|Média|on|Application Support|Nome \"Tool\""});
}

TEST(LeftoverFinder, DedupeKeepsOuterItemsAndSortsByConfidenceThenPath)
{
    auto item = [](const std::string& path, Confidence c) { return std::make_shared<FoundItem>(path, "", "", c, false); };
    // "/x/b/inner.plist" is dropped in favour of "/x/b" although its confidence is higher, since
    // removing the folder takes it along. "/y2/c" survives next to "/y", so containment is decided
    // at a path separator. The rest sorts as high (/x/Z, /y), medium (/x/a, /x/C) and low (/x/b,
    // /y2/c); "/x/a" before "/x/C" shows that letter case is ignored, as a byte comparison would
    // put "C" first.
    const std::vector<FoundItemRef> items = {
        item("/x/b/inner.plist", Confidence::high), item("/x/b", Confidence::low),
        item("/x/C", Confidence::medium),          item("/x/a", Confidence::medium),
        item("/x/Z", Confidence::high),            item("/y", Confidence::high),
        item("/y2/c", Confidence::low),
    };
    std::vector<std::string> paths;
    for (const auto& i : LeftoverFinder::dedupe(items))
        paths.push_back(i->path);
    EXPECT_EQ(paths, (std::vector<std::string> {"/x/Z", "/y", "/x/a", "/x/C", "/x/b", "/y2/c"}));
}

TEST(LeftoverFinder, FoundItemFlagsAreSafeAcrossThreads)
{
    auto item = std::make_shared<FoundItem>("/x", "", "", Confidence::low, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10000; ++i) {
                item->setSelected((i + t) % 2 == 0);
                item->setSize(i);
                (void)item->selected();
                // The value read may come from another thread's write, so no exact number can be
                // expected. The writers store 0 to 9999, which makes a negative size a sign of a
                // torn or corrupted read.
                EXPECT_GE(item->size().value_or(0), 0);
            }
        });
    // Joining before the test returns is required, both because the threads refer to the local
    // item and because destroying a joinable std::thread ends the process.
    for (auto& th : threads)
        th.join();
}

}  // namespace
