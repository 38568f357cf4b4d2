// Screenshots of the two removal tabs on a fixture catalogue: the real program in its screenshot mode,
// on Qt's offscreen platform, in Portuguese and in English; and the uninstall tab's sheets, drawn over
// its window. With TIDELARK_KEEP_TEST_FILES set the pictures stay in the printed folder for a look.

#include "Fixtures.h"
#include "TabTesting.h"
#include "TestEnv.h"
#include "text/Localization.h"
#include "platform/Process.h"
#include "removal/AppsViewController.h"
#include "removal/ItemListController.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/UI.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using namespace std::chrono_literals;

// A simple icon file: a rounded square in the colour with the letter, at two sizes.
std::string icns(QColor color, QChar letter)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the corners outside the tile have to be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(12, 12, 232, 232), 52, 52);
    p.fillPath(tile, color);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(150);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QString(letter));
    // Painting is finished before the image is handed to the writer.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "icns");
    // Without a working icns writer the result is empty, and makeApp leaves the icon file out
    // instead of failing.
    if (!writer.write(image))
        return {};
    return bytes.toStdString();
}

// One row of the catalogue. `name` also gives the bundle folder, the executable and the letter on
// the icon; `bytes` is the size of the executable.
struct FixtureApp {
    const char* name;
    const char* id;
    const char* version;
    size_t bytes;
    QColor color;
};

// An application bundle with its icon file and an executable of the given size.
void makeApp(const std::string& folder, const FixtureApp& app)
{
    PlistValue info = Fixtures::info(app.id, app.name, app.version);
    // Names the icon without its ending; the file written below is AppIcon.icns in the bundle's
    // Resources folder.
    info.set("CFBundleIconFile", PlistValue::makeString("AppIcon"));
    const std::string bundle = Fixtures::makeApp(
        folder, {std::string(app.name) + ".app", info, false, std::string(app.name), std::string(app.bytes, 'x')});
    const std::string icon = icns(app.color, QChar(app.name[0]));
    if (!icon.empty())
        TestEnv::writeFile(bundle + "/Contents/Resources/AppIcon.icns", icon);
}

// Fills a system root with six applications and a home with what one of them, Lumen Editor, has
// left in several library folders. The other five have no files there, so the pictures show one
// rich case.
void buildCatalogue(const std::string& root, const std::string& home)
{
    const std::string apps = root + "/Applications";
    // Different sizes and colours make the rows easy to tell apart in a picture. Lumen Editor is
    // the one selected for the screenshots, and OpenCore-Patcher is chosen by the sheet test for
    // its second removal.
    const FixtureApp catalogue[] = {
        {"Lumen Editor", "com.lumenlabs.editor", "3.2.1", 2'400'000, QColor(88, 86, 214)},
        {"Harbor Mail", "com.harborsoft.mail", "12.4", 1'300'000, QColor(0, 122, 255)},
        {"Pixel Forge", "com.pixelforge.studio", "2.0", 3'100'000, QColor(255, 45, 85)},
        {"Quill Notes", "com.quillworks.notes", "5.1", 600'000, QColor(255, 149, 0)},
        {"OpenCore-Patcher", "com.dortania.opencore-legacy-patcher", "2.0.1", 900'000, QColor(142, 142, 147)},
        {"Tidelark", "com.velmorcade.tidelark", "1.7.0", 700'000, QColor(18, 84, 156)},
    };
    for (const FixtureApp& app : catalogue)
        makeApp(apps, app);
    const std::string lib = home + "/Library";
    TestEnv::writeFile(lib + "/Preferences/com.lumenlabs.editor.plist", std::string(3'000, 'p'));
    // This folder carries the application's name, while the neighbouring entries carry its
    // identifier, so both ways of matching are needed. Without the launch agent the five files
    // come to 3,000 + 1,800,000 + 900,000 + 1 + 20,000 = 2,723,001 bytes.
    TestEnv::writeFile(lib + "/Application Support/Lumen Editor/projects.db", std::string(1'800'000, 'd'));
    TestEnv::writeFile(lib + "/Caches/com.lumenlabs.editor/cache.bin", std::string(900'000, 'c'));
    TestEnv::writeFile(lib + "/Saved Application State/com.lumenlabs.editor.savedState/windows.plist", "w");
    TestEnv::writeFile(lib + "/HTTPStorages/com.lumenlabs.editor", std::string(20'000, 'h'));
    // The agent's label extends the application's identifier, and its command points into the
    // bundle.
    Fixtures::launchdPlist(lib + "/LaunchAgents/com.lumenlabs.editor.updater.plist", "com.lumenlabs.editor.updater",
                           {apps + "/Lumen Editor.app/Contents/MacOS/Lumen Editor", "--update"});
    // Leftovers of applications that are gone, for the orphan tab.
    TestEnv::writeFile(lib + "/Preferences/com.oldvendor.player.plist", "o");
    TestEnv::writeFile(lib + "/Application Support/com.oldvendor.player/library.db", std::string(400'000, 'l'));
}

Process::Result capture(const std::string& path, const std::string& root, const std::string& home, const char* tab,
                        const char* lang)
{
    // Home and the XDG folders all lie inside the fixture, so the settings and files of whoever
    // runs the test neither change the picture nor get touched. The 2.5 second delay gives the
    // lists time to fill before the picture is taken.
    Process::Options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"TIDELARK_SYSROOT", root},         {"HOME", home},
                   {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_DATA_HOME", home + "/.local/share"},
                   {"XDG_CACHE_HOME", home + "/.cache"},  {"TIDELARK_TAB", tab},            {"TIDELARK_APP", "Lumen Editor"},
                   {"TIDELARK_LANG", lang},                {"TIDELARK_CAPTURE_DELAY", "2.5"}};
    options.timeout = 60s;
    return Process::run({TestEnv::binaryFolder() + "/Tidelark", "--capture", path}, options);
}

TEST(TabCapture, BothRemovalTabsInBothLanguages)
{
    const std::string root = TestEnv::makeFolder("shot-root");
    const std::string home = TestEnv::makeFolder("shot-home");
    // One catalogue serves all four runs, since taking a screenshot removes nothing.
    buildCatalogue(root, home);
    const std::string shots = TestEnv::makeFolder("shots");
    // Each tab is asked for by its Portuguese title, in the English runs too; the second value is
    // the beginning of the file name, as in "apps-pt.png".
    const std::pair<const char*, const char*> tabs[] = {{"Desinstalar apps", "apps"}, {"Resíduos órfãos", "orphans"}};
    for (const auto& [tab, file] : tabs) {
        for (const char* lang : {"pt", "en"}) {
            const std::string path = shots + "/" + file + "-" + lang + ".png";
            const auto result = capture(path, root, home, tab, lang);
            ASSERT_TRUE(result.started);
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            // The message is expected in Portuguese for both languages.
            EXPECT_EQ(result.out, "salvou " + path + "\n");
            const QImage image(QString::fromStdString(path));
            // A null image means the file is missing or can't be read. The test stops there, as
            // the width would say nothing.
            ASSERT_FALSE(image.isNull()) << path;
            // The width is fixed by the program, so a different one means the window was not laid
            // out as intended.
            EXPECT_EQ(image.width(), 1120);
        }
    }
    if (std::getenv("TIDELARK_KEEP_TEST_FILES"))
        std::cout << "screenshots in " << shots << "\n";
}

// The window with the sheet drawn over its top edge, centred, as the desktop shows a sheet.
QImage withSheet(QWidget& window, QWidget& sheet)
{
    // Both widgets are drawn into images by Qt itself, so this works on the offscreen platform,
    // where there is no screen to photograph.
    QImage image = window.grab().toImage();
    const QImage over = sheet.grab().toImage();
    QPainter p(&image);
    // For example, a sheet 420 pixels wide on a window 1120 wide starts at (1120 - 420) / 2 = 350.
    const QPoint at((image.width() - over.width()) / 2, 0);
    p.drawImage(at, over);
    p.setPen(QColor(0, 0, 0, 90));
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
    // height. Taking one off keeps the border on the sheet.
    p.drawRect(QRect(at, over.size()).adjusted(0, 0, -1, -1));
    return image;
}

// Every text an alert shows: title, message and buttons.
std::string alertTexts(const QMessageBox& alert)
{
    std::string out = alert.text().toStdString() + "\n" + alert.informativeText().toStdString();
    // The buttons are included because a forgotten translation is as likely there as in the
    // message.
    for (const QAbstractButton* b : alert.buttons())
        out += "\n" + b->text().toStdString();
    return out;
}

// Words only the Portuguese interface uses.
void expectNoPortuguese(const std::string& texts)
{
    // The search is case-sensitive and also finds parts of longer words. English "Remove" passes,
    // because it does not contain "Remover".
    for (const char* word : {"item(ns)", "Lixo", "Cancelar", "Desinstalar", "Remover", "Concluído", "Protegido",
                             "senha", "não", "Mover"})
        EXPECT_EQ(texts.find(word), std::string::npos) << word << " in: " << texts;
}

TEST(TabCapture, UninstallSheetsInBothLanguages)
{
    using namespace TabTesting;
    // The controller runs inside this process, so the catalogue goes into the test environment's
    // own root and home, not into separate folders as for the screenshot runs.
    buildCatalogue(TestEnv::root(), TestEnv::home());
    const std::string shots = TestEnv::makeFolder("sheets");
    for (AppLanguage::Value language : AppLanguage::allCases()) {
        // Set before the controller and its view are made, so no text of this round is built in
        // the language of the previous one.
        Localization::set(language);
        const std::string lang(AppLanguage(language).rawValue());
        AppsViewController controller;
        QMainWindow window;
        // Nothing leaves its place: the removal answers what a partly failed one would.
        controller.services.remove = [](const std::vector<FoundItemRef>& items, const std::vector<std::string>&, bool) {
            RemovalResult result;
            // Starts at 1 because the first item is the one reported as failed. Of five items four
            // count as moved and one as protected; an empty list gives neither.
            for (size_t i = 1; i < items.size(); ++i)
                result.trashed.push_back(items[i]->path);
            // A fixed 5 × 1024 × 1024 bytes, so the size in the report does not depend on the
            // fixture.
            result.bytes = 5'242'880;
            if (!items.empty())
                result.failed.push_back({items.front()->path, LKey("Protegido pelo SIP")});
            return result;
        };
        // Stands in for a blocking dialog, which would wait forever with nobody to click. The
        // alert is shown, photographed over the window and answered at once.
        controller.services.runModal = [&](QMessageBox& alert) {
            alert.show();
            // Lets the alert get its layout before its width is measured and its picture taken.
            QApplication::processEvents();
            EXPECT_GE(alert.width(), UI::alertMessageWidth);
            EXPECT_TRUE(withSheet(window, alert).save(QString::fromStdString(shots + "/apps-oclp-" + lang + ".png")));
            if (language == AppLanguage::en)
                expectNoPortuguese(alertTexts(alert));
            alert.hide();
            return 0;  // "Cancelar"
        };
        // Showing items in their folder is switched off, so the test opens nothing outside its own
        // window.
        controller.itemList().reveal = [](const std::vector<std::string>&) {};
        // The window takes ownership of the view. Being declared after the controller, it is also
        // destroyed first.
        window.setCentralWidget(controller.view());
        window.resize(1120, 720);
        window.show();

        // Selects an application by name and returns once its details are complete. A removal
        // started earlier could work on a half-filled list.
        const auto choose = [&](const std::string& name) {
            // Looks the row up afresh on each call, since the list fills while events are pumped
            // and a row number may change.
            const auto row = [&] {
                const auto& rows = controller.model().rows();
                for (size_t i = 0; i < rows.size(); ++i)
                    if (rows[i]->name == name)
                        return static_cast<int>(i);
                return -1;
            };
            ASSERT_TRUE(pumpUntil([&] { return row() >= 0; }));
            named<TableView>(controller.view(), "appsTable")->selectRow(row());
            const auto* spinner = named<Spinner>(controller.view(), "spinner");
            // Selection alone is not enough: the model must hold the wanted application, the
            // search must have stopped and the sizes must be known, or the sheets would show
            // unfinished figures.
            ASSERT_TRUE(pumpUntil([&] {
                const InstalledAppRef& chosen = controller.model().selectedApp();
                return chosen && chosen->name == name && !spinner->isAnimating() && !controller.itemList().sizesPending();
            }));
        };
        choose("Lumen Editor");
        controller.removeClicked();
        QMessageBox* confirmation = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&window)) != nullptr; }));
        // Gives the sheet a moment to reach its final size before it is measured and drawn.
        pumpFor(50);
        EXPECT_GE(confirmation->width(), UI::alertMessageWidth);
        EXPECT_TRUE(withSheet(window, *confirmation).save(QString::fromStdString(shots + "/apps-confirm-" + lang + ".png")));
        if (language == AppLanguage::en)
            expectNoPortuguese(alertTexts(*confirmation));
        UI::alertButton(*confirmation, 0)->click();  // "Desinstalar"

        QMessageBox* report = nullptr;
        // The confirmation may still be attached for a moment after the click, so the report has
        // to be a different sheet.
        ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&window)) != nullptr && report != confirmation; }));
        pumpFor(50);
        EXPECT_TRUE(withSheet(window, *report).save(QString::fromStdString(shots + "/apps-report-" + lang + ".png")));
        if (language == AppLanguage::en)
            expectNoPortuguese(alertTexts(*report));
        UI::alertButton(*report, 0)->click();
        // The report must be gone before the next selection, or it could be taken for a sheet of
        // the next removal.
        ASSERT_TRUE(pumpUntil([&] { return sheet(&window) == nullptr; }));

        choose("OpenCore-Patcher");
        controller.removeClicked();
        // Lets events left over from the removal run while the controller and window still exist.
        pumpFor(20);
    }
    // The language belongs to the whole process, so it is set back to Portuguese for the tests
    // that follow.
    Localization::set(AppLanguage::pt);
    if (std::getenv("TIDELARK_KEEP_TEST_FILES"))
        std::cout << "sheets in " << shots << "\n";
}

}  // namespace
