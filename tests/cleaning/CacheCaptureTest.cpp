// Screenshots of the caches pane on a fixture home, in Portuguese and in English, for checking its
// layout by eye: TIDELARK_KEEP_TEST_FILES=1 build/test/bin/caches_view_tests --gtest_filter='CacheCapture*'

#include "TabTesting.h"
#include "TestEnv.h"
#include "text/Localization.h"
#include "cleaning/CacheCleaner.h"
#include "cleaning/CachesViewController.h"
#include "ui/CheckCell.h"
#include "ui/TableView.h"

#include <QCheckBox>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>

namespace {

using namespace TabTesting;

// The scan is given this moment as the present, and dates in the fixture are set relative to it,
// so ages do not depend on the day the test runs.
constexpr int64_t kNow = 2'000'000'000;

// The byte count is what matters here: the content is filler, and the sizes become the figures
// shown in the pane.
void file(const std::string& path, size_t bytes) { TestEnv::writeFile(path, std::string(bytes, 'c')); }

// Dates an entry three days (259,200 seconds) before kNow. Access and modification times are both
// set, and a link would be dated itself rather than its target.
void old(const std::string& path)
{
    const timespec times[2] = {{kNow - 3 * 86400, 0}, {kNow - 3 * 86400, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sizes differ widely so that the rows have something to sort by. Chrome is spread over two roots
// and two profiles: its four cache files add up to 10,700,000 bytes, and its two cookie files to
// 350,000.
void buildHome(const std::string& home, const std::string& tmp)
{
    const std::string lib = home + "/Library";
    const std::string chrome = lib + "/Application Support/Google/Chrome";
    file(lib + "/Caches/Google/Chrome/Default/Cache/data_1", 6'400'000);
    file(chrome + "/Default/Cache/Cache_Data/f_0001", 3'100'000);
    file(chrome + "/Default/Code Cache/js/index", 900'000);
    file(chrome + "/Profile 1/GPUCache/data_0", 300'000);
    file(chrome + "/Default/Cookies", 260'000);
    file(chrome + "/Profile 1/Cookies", 90'000);
    file(lib + "/Caches/Firefox/Profiles/x.default/cache2/entries/A1", 2'200'000);
    file(lib + "/Application Support/Firefox/Profiles/x.default/cookies.sqlite", 500'000);
    file(lib + "/Caches/com.apple.Safari/WebKitCache/Version 16/blob", 1'200'000);
    file(lib + "/Application Support/Slack/Cache/Cache_Data/f_1", 4'800'000);
    file(lib + "/Application Support/Slack/Service Worker/CacheStorage/x", 100);
    file(lib + "/Application Support/Slack/Code Cache/js/x", 700'000);
    file(lib + "/Caches/com.spotify.client/Data/a/b", 8'300'000);
    file(lib + "/Application Support/Code/CachedData/1/x", 1'500'000);
    file(lib + "/Application Support/Code/Cache/Cache_Data/y", 600'000);
    file(lib + "/Caches/Homebrew/downloads/wget.tar.gz", 3'900'000);
    file(home + "/.npm/_cacache/content-v2/sha512/aa", 2'600'000);
    file(lib + "/Caches/pip/http/b", 450'000);
    // Its folder name equals the bundle identifier of the one installed application that capture
    // passes to the scan.
    file(lib + "/Caches/com.lumenlabs.editor/cache.bin", 900'000);
    file(lib + "/Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.RecentDocuments.sfl3", 4'000);
    file(tmp + "/render-cache.bin", 1'700'000);
    // The date is set after the file is written, because writing would refresh it.
    old(tmp + "/render-cache.bin");
    file(tmp + "/fresh.tmp", 10);
}

// Returns an empty string once the picture is saved, otherwise the step that failed, so the
// caller's comparison with "" prints the cause.
std::string capture(const std::string& home, const std::string& tmp, const std::string& path)
{
    CachesViewController controller;
    // The folders are captured by value, so the callback keeps its own strings however late the
    // controller runs it.
    controller.services.scan = [home, tmp] {
        std::vector<InstalledAppRef> apps = {std::make_shared<InstalledApp>(
            "/Applications/Lumen Editor.app", "Lumen Editor", std::vector<std::string> {"Lumen Editor"},
            "com.lumenlabs.editor", "2.1")};
        return CacheCleaner::scan(apps, {home, tmp, std::nullopt, kNow});
    };
    // Spotify is open, as far as the pane can tell.
    controller.services.runningApps = [] {
        RunningApps::App spotify;
        spotify.process = {4242, 1};
        spotify.bundleIdentifier = "com.spotify.client";
        return std::vector<RunningApps::App> {spotify};
    };
    controller.resortDelay = std::chrono::milliseconds(10);
    QMainWindow window;
    window.setCentralWidget(controller.view());
    window.resize(1120, 620);
    window.show();
    // The test for an empty list is needed because all_of is true on one: without it, the wait
    // could end before a group exists. Sizes arrive separately from the scan, hence the check on
    // them too.
    if (!pumpUntil([&] {
            const auto& g = controller.groups();
            return !controller.isBusy() && !g.empty()
                && std::all_of(g.begin(), g.end(), [](const CacheGroupRef& x) { return x->size.has_value(); });
        }))
        return "scan or sizes did not finish";
    // Leaves time for the delayed re-sort, set to 10 ms above, before a position in the groups is
    // used as a table row.
    pumpFor(50);
    // The cookies of Chrome are authorised, through the sheet.
    auto* table = controller.view()->findChild<TableView*>("table");
    int chrome = -1;
    for (size_t i = 0; i < controller.groups().size(); ++i)
        if (controller.groups()[i]->name == "Google Chrome")
            chrome = static_cast<int>(i);
    auto* cell = qobject_cast<CheckCell*>(table->cellWidget(chrome, column(table, "cookies")));
    if (!cell)
        return "no cookie box";
    // Clicks the box itself, as a user would, so that the sheet answered next is opened by the
    // pane's own handling.
    QTest::mouseClick(cell->box, Qt::LeftButton, {}, cell->box->rect().center());
    answerSheet(&window, 1);
    table->selectRow(2);
    pumpFor(100);
    // The image format follows from the .png ending of the path.
    if (!window.grab().save(QString::fromStdString(path)))
        return "not saved";
    return {};
}

// What is checked automatically is small: each capture succeeds and gives a readable image of the
// window's width. Both languages share one home, as capture scans it without cleaning.
TEST(CacheCapture, ThePaneOnAFixtureHomeInBothLanguages)
{
    const std::string home = TestEnv::makeFolder("caches-shot-home");
    const std::string tmp = TestEnv::makeFolder("caches-shot-tmp");
    // A temporary folder open to other users is offered nothing, so its permissions are narrowed
    // to the owner.
    chmod(tmp.c_str(), 0700);
    buildHome(home, tmp);
    const std::string shots = TestEnv::makeFolder("caches-shots");
    for (AppLanguage language : {AppLanguage::pt, AppLanguage::en}) {
        Localization::set(language);
        const std::string path = shots + "/caches-" + std::string(language.rawValue()) + ".png";
        EXPECT_EQ(capture(home, tmp, path), "");
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull()) << path;
        EXPECT_EQ(image.width(), 1120);
    }
    if (std::getenv("TIDELARK_KEEP_TEST_FILES"))
        std::cout << "screenshots in " << shots << "\n";
}

}  // namespace
