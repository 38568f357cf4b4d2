/*
 * Pins down the verdicts of Protection::canRemove with tables of paths, each paired with the
 * refusal text expected or with nothing when removal is allowed. The tables go through
 * expectCases, which compares the reason as well as the yes or no, so a path that several rules
 * would refuse also fixes which of them answers. Paths under the home, root and base folders of
 * TestEnv stand beside literal system paths. The later tests cover what a table cannot hold: the
 * path returned in the verdict, links and file attributes made on disk first, and the marker check
 * called directly.
 */
#include "platform/Paths.h"
#include "removal/Protection.h"
#include "TestEnv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Opt = std::optional<std::string>;

// Filled by position in the tables, so the field order is part of every row: path, allowOCLP,
// reason.
struct Case {
    std::string path;
    bool allowOCLP;
    // Compared character for character with the verdict's text, so rewording a message in
    // Protection means changing the rows too.
    Opt reason;  // nothing: allowed
};

// Uses EXPECT, not ASSERT, so one wrong path does not hide the rows after it. The path is streamed
// into each failure because the reported line is in this helper, the same for every row.
void expectCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        const auto v = Protection::canRemove(c.path, c.allowOCLP);
        // The expected flag is derived from the reason: std::nullopt demands allowed == true and
        // an empty reason, any text demands false and that text. A refusal without a reason
        // therefore fails, and so does an approval that carries one.
        EXPECT_EQ(v.allowed, !c.reason.has_value()) << c.path;
        EXPECT_EQ(v.reason, c.reason) << c.path;
    }
}

TEST(Protection, RulesInTheirOrder)
{
    const std::string home = TestEnv::home();
    const std::string root = TestEnv::root();
    // In the row with "Foo/../../../System", the three ".." cancel Foo, Application Support and
    // Library, leaving /System/Library/Bar, which is refused although the text starts in an
    // ordinary folder. The "\xff" row is a byte that is not valid UTF-8; it ends its literal
    // because a hex escape swallows any hex digits that follow.
    expectCases({
        {"/", false, "Caminho inválido"},
        {"/Applications", false, "Caminho inválido"},
        {"relative/path/x", false, "Caminho inválido"},
        {"/Applications/Utilities", false, "Pasta do sistema"},
        {home + "/Library", false, "Pasta do sistema"},
        {home, false, "Pasta do sistema"},
        {home + "/Downloads/", false, "Pasta do sistema"},  // judged without the trailing "/"
        {home + "/Library/Caches", false, "Pasta do sistema"},
        {home + "/Library/Logs/DiagnosticReports", false, "Pasta do sistema"},
        {home + "/Library/Caches/com.example.app", false, std::nullopt},
        {home + "/Library/Caches/com.example.app/", false, std::nullopt},
        {"/Library/Application Support/Foo/../../../System/Library/Bar", false, "Área protegida do sistema"},
        {"/private/var/db/receipts/com.example.app.bom", false, std::nullopt},
        {"/private/var/db/receipts", false, "Área protegida do sistema"},
        {"/private/var/db", false, "Área protegida do sistema"},  // "P/" refuses P too
        {"/private/var/db/dslocal", false, "Área protegida do sistema"},
        {"/usr/local/bin/tool", false, "Área protegida do sistema"},
        {"/Library/Apple/System/x", false, "Área protegida do sistema"},
        {"/Volumes/RecoveryHD/file", false, "Área protegida do sistema"},
        {"/Library/Developer/CommandLineTools", false, "Área protegida do sistema"},
        // Linux's own system folders.
        {"/etc/passwd", false, "Área protegida do sistema"},
        {"/var/lib/dpkg", false, "Área protegida do sistema"},
        {"/var/log", false, "Pasta do sistema"},
        {"/var/tmp", false, "Pasta do sistema"},
        {"/home/someone", false, "Pasta do sistema"},
        {"/Users/someone", false, "Pasta do sistema"},
        {"/home/someone/file", false, "Área protegida do sistema"},
        {"/proc/self", false, "Área protegida do sistema"},
        {"/lib64/ld.so", false, "Área protegida do sistema"},
        {home + "/.local/share/Trash/files/x", false, "Área protegida do sistema"},
        {home + "/.local/share/Trash", false, "Área protegida do sistema"},
        // Paths below the system root are judged with the root taken off too.
        {root + "/Applications", false, "Caminho inválido"},
        {root + "/Library/LaunchDaemons", false, "Pasta do sistema"},
        {root + "/System/Library/x", false, "Área protegida do sistema"},
        {root + "/private/var/db/receipts/com.x.bom", false, std::nullopt},
        {root + "/Applications/Foo.app", false, std::nullopt},
        // Control characters come before everything, even a path too short.
        {"/a\nb", false, "Nome com caracteres inválidos"},
        {home + "/Library/Caches/a\tb", false, "Nome com caracteres inválidos"},
        {home + "/Library/Caches/a\u200Bb", false, "Nome com caracteres inválidos"},
        {home + "/Library/Caches/bad\xff", false, "Nome com caracteres inválidos"},
        // OpenCore Legacy Patcher, lifted by allowOCLP only.
        {home + "/Library/Application Support/Dortania", false, "Arquivo do OpenCore Legacy Patcher"},
        {home + "/Library/Application Support/Dortania", true, std::nullopt},
        {root + "/Applications/OpenCore-Patcher.app", false, "Arquivo do OpenCore Legacy Patcher"},
        {root + "/Applications/OpenCore-Patcher.app", true, std::nullopt},
        {root + "/Library/KDKSupportPkg/x", false, "Arquivo do OpenCore Legacy Patcher"},
        // The application itself, in any letter case, whatever allowOCLP says.
        {home + "/Library/Preferences/COM.VelmorCade.Tidelark.plist", true, "O próprio Tidelark"},
        {home + "/Library/Caches/com.velmorcade.tidelark", false, "O próprio Tidelark"},
    });
}

TEST(Protection, FoldersThatHoldProtectedOnesAndClosedAreas)
{
    const std::string home = TestEnv::home();
    const std::string root = TestEnv::root();
    // Trash folders on volumes carry the id of the user running the test, so it is read at run
    // time: with uid 1000 the row becomes /media/u/USB/.Trash-1000. The ".Trash-notes" row shows
    // that the prefix alone does not match.
    const std::string uid = std::to_string(getuid());
    // The allowed rows mark the limits of the rule on parents: Audio/Plug-Ins is refused, yet its
    // child Other is not, and .local/share is refused while .local/share/applications may go.
    expectCases({
        // A folder holding a protected folder would take it along.
        {home + "/Library/Audio", false, "Pasta do sistema"},
        {home + "/Library/Audio/Plug-Ins", false, "Pasta do sistema"},
        {home + "/Library/Audio/Plug-Ins/Components/Foo.component", false, std::nullopt},
        {home + "/Library/Audio/Plug-Ins/Other", false, std::nullopt},
        {root + "/Library/Audio", false, "Pasta do sistema"},
        {home + "/.local", false, "Área protegida do sistema"},  // holds the Trash
        {home + "/.local/share", false, "Área protegida do sistema"},
        {home + "/.local/share/applications", false, std::nullopt},
        {TestEnv::base(), false, "Pasta do sistema"},  // holds the home folder
        // A volume's own Trash, as the home Trash.
        {"/media/u/USB/.Trash-" + uid, false, "Área protegida do sistema"},
        {"/media/u/USB/.Trash-" + uid + "/files/report.txt", false, "Área protegida do sistema"},
        {"/mnt/disk/.Trash/" + uid + "/info/x.trashinfo", false, "Área protegida do sistema"},
        {"/media/u/USB/.Trash-notes/x", false, std::nullopt},
        {"/media/u/USB/report.txt", false, std::nullopt},
        // Linux areas closed with everything they hold.
        {"/var/cache/apt", false, "Área protegida do sistema"},
        {"/var/mail/root", false, "Área protegida do sistema"},
        {"/var/tmp/x", false, "Área protegida do sistema"},
        {"/srv/www/index.html", false, "Área protegida do sistema"},
        {"/opt/tool/bin/tool", false, "Área protegida do sistema"},
        {root + "/var/log/x", false, "Área protegida do sistema"},
        // Every home folder but the user's own, with what it holds.
        {"/root/.bashrc", false, "Área protegida do sistema"},
        {"/home/someone/.ssh/authorized_keys", false, "Área protegida do sistema"},
        {"/Users/someone/Documents/x", false, "Área protegida do sistema"},
        {home + "/Documents/report.txt", false, std::nullopt},
    });
}

TEST(Protection, TheRunningProgramsOwnFolderIsRefused)
{
    const auto v = Protection::canRemove(TestEnv::binaryFolder(), false);
    EXPECT_FALSE(v.allowed);
    EXPECT_EQ(v.reason, Opt("O próprio Tidelark"));
    // The first table spells this identifier out in its last rows, so a change here must be made
    // there too.
    EXPECT_EQ(Protection::ownBundleID(), "com.velmorcade.tidelark");
}

TEST(Protection, JudgedPathIsTheStandardisedOne)
{
    const std::string home = TestEnv::home();
    // Traced: "." is dropped, "//" collapses, "y/.." cancels out and the final "/" goes, which
    // leaves x/z below Caches.
    const auto v = Protection::canRemove(home + "/Library/Caches/./x//y/../z/", false);
    EXPECT_TRUE(v.allowed);
    EXPECT_EQ(v.path, home + "/Library/Caches/x/z");
}

TEST(Protection, SymbolicLinkInAParentCannotCarryAMoveIntoAProtectedArea)
{
    const std::string home = TestEnv::home();
    // The parent must exist first, or both symlink calls fail with ENOENT.
    TestEnv::makeDirs(home + "/Library/Application Support");
    ASSERT_EQ(symlink("/usr/share", (home + "/Library/Application Support/Sneaky").c_str()), 0);
    // Points back at the home folder, so Home/Library resolves to the real Library and must be
    // refused as that folder, however deep the written path looks.
    ASSERT_EQ(symlink(home.c_str(), (home + "/Library/Application Support/Home").c_str()), 0);
    expectCases({
        {home + "/Library/Application Support/Sneaky/doc", false, "Área protegida do sistema"},
        {home + "/Library/Application Support/Home/Library", false, "Pasta do sistema"},
        // The link itself is moved as the link: its own path is judged, not its target.
        {home + "/Library/Application Support/Sneaky", false, std::nullopt},
    });
}

TEST(Protection, ImmutableFilesCountAsRestricted)
{
    const std::string file = TestEnv::writeFile(TestEnv::makeFolder("sip") + "/locked", "x");
    EXPECT_FALSE(Protection::isSIPRestricted(file));
    // A path that does not exist answers false; it is not an error.
    EXPECT_FALSE(Protection::isSIPRestricted(file + ".missing"));
    const int fd = open(file.c_str(), O_RDONLY);
    int flags = 0;
    // The current flags are read first so that setting and clearing one bit leaves the others as
    // they were. When open failed, the || keeps ioctl from running on a negative descriptor.
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        if (fd >= 0)
            close(fd);
        GTEST_SKIP() << "file attributes are not supported here";
    }
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        // GTEST_SKIP returns from the test at once, so the descriptor has to be closed before it.
        close(fd);
        GTEST_SKIP() << "cannot set the immutable attribute here (needs CAP_LINUX_IMMUTABLE)";
    }
    EXPECT_TRUE(Protection::isSIPRestricted(file));
    // Passing true for allowOCLP shows that this permission does not lift the immutable refusal.
    const auto v = Protection::canRemove(file, true);
    EXPECT_EQ(v.reason, Opt("Protegido pelo SIP"));
    // Must be reached even when a check above fails, hence EXPECT there: an immutable file cannot
    // be deleted, even by root, and would block removal of its folder.
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
}

TEST(Protection, OCLPMarkers)
{
    // The markers are tried as a folder in the middle of a path, as the last name, with an
    // extension, and in spaced, hyphenated and joined spellings.
    for (const char* p : {"/x/Dortania/y", "/x/OpenCore Legacy Patcher", "/x/opencore-legacy-patcher.plist",
                          "/x/OpenCoreLegacyPatcher", "/x/MetallibSupportPkg", "/x/KDKSupportPkg.dmg",
                          "/Applications/OpenCore-Patcher.app"})
        EXPECT_TRUE(Protection::isOCLPRelated(p)) << p;
    // Shares only the word "OpenCore" with the markers, which must not be enough to match.
    EXPECT_FALSE(Protection::isOCLPRelated("/Applications/OpenCore Configurator.app"));
}

}  // namespace
