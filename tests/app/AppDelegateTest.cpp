/*
 * Drives an AppDelegate through launch, menus, language changes, window closing and quitting, and
 * checks what it asks of its surroundings and in which order. Harness replaces the relaunch, the
 * termination, the alerts and the services with callbacks that append a line to `events`, which
 * the tests compare with an expected sequence. Settings and the language are reached through
 * static calls instead, so a test sets them before it builds or launches the delegate. Frame
 * parsing, frame fitting and Qt's translations are tested directly, without a delegate.
 */
#include "app/AppDelegate.h"

#include "TestEnv.h"
#include "text/Localization.h"
#include "app/MainWindow.h"
#include "app/QtTranslations.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// A delegate whose relaunch, quit and alerts are recorded instead of done.
struct Harness {
    // Kept in call order, so comparing the whole list also catches an extra, repeated or misplaced
    // call.
    std::vector<std::string> events;
    // The button position handed back for an alert: after a language change 0 relaunches and 1
    // keeps running.
    int alertAnswer = 0;
    bool statusItemShown = false;
    bool tray = true;
    // Declared last and so destroyed first, while the members its callbacks use still exist.
    std::unique_ptr<AppDelegate> delegate;

    // The callbacks capture this, so a Harness must stay where it was built and not be moved.
    explicit Harness(bool withStatusItem = false)
    {
        AppDelegate::Options o;
        o.arguments = {"Tidelark"};
        o.relaunch = [this](const std::string& exe) {
            events.push_back("relaunch " + exe);
            return true;
        };
        o.terminate = [this](int status) { events.push_back("terminate " + std::to_string(status)); };
        // Notes the language in force at the moment the alert would run, which lets a test tell
        // whether the change came before or after the alert was raised. Nothing is shown, so no
        // test waits for a click.
        o.runAlert = [this](QMessageBox& alert) {
            events.push_back("alert " + std::string(Localization::current().rawValue()) + " "
                             + alert.text().toStdString());
            return alertAnswer;
        };
        o.trayAvailable = [this] { return tray; };
        AppServices s;
        s.startMemoryMonitor = [this] { events.push_back("memory"); };
        s.startTemperatureMonitor = [this] { events.push_back("temperature"); };
        s.refreshFanStatus = [this] { events.push_back("fan status"); };
        s.observeTemperature = [this] { events.push_back("observer"); };
        s.restoreFansSync = [this] { events.push_back("restore fans"); };
        s.releaseHeldProcessesSync = [this] { events.push_back("release processes"); };
        // Without these two callbacks the delegate has no menu-bar item to work with, which is the
        // case where closing the window has to quit.
        if (withStatusItem) {
            s.statusItemVisible = [this] { return statusItemShown; };
            s.setStatusItemVisible = [this](bool show) {
                statusItemShown = show;
                events.push_back(show ? "item shown" : "item hidden");
            };
        }
        delegate = std::make_unique<AppDelegate>(o, s);
    }

    // Drops what start-up recorded, so a test sees just the effects of its own actions. Tests of
    // start-up itself call applicationDidFinishLaunching() directly.
    void launch()
    {
        delegate->applicationDidFinishLaunching();
        events.clear();
    }

    // Counts from the left of the menu bar: 0 is the application menu, 1 Editar, 2 Idioma.
    QMenu* menu(int index) { return delegate->mainMenu()->actions().at(index)->menu(); }

    // Matches the exact displayed text and returns the first hit, or nullptr. Each top-level
    // action must have a menu, since its pointer is used unchecked.
    QAction* item(const std::string& title)
    {
        for (QAction* top : delegate->mainMenu()->actions())
            for (QAction* a : top->menu()->actions())
                if (a->text().toStdString() == title)
                    return a;
        return nullptr;
    }
};

// Runs an event loop instead of sleeping, so timers and queued events are still delivered during
// the wait.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(AppDelegate, MenusWithTheirShortcuts)
{
    Harness h;
    h.launch();
    std::vector<std::string> menus;
    for (QAction* a : h.delegate->mainMenu()->actions())
        menus.push_back(a->text().toStdString());
    EXPECT_EQ(menus, (std::vector<std::string> {"Tidelark", "Editar", "Idioma", "Janela"}));

    const std::pair<const char*, const char*> items[] = {
        {"Sobre o Tidelark", ""},         {"Ocultar Tidelark", "Ctrl+H"}, {"Ocultar Outros", "Ctrl+Alt+H"},
        {"Sair do Tidelark", "Ctrl+Q"},   {"Desfazer", "Ctrl+Z"},         {"Recortar", "Ctrl+X"},
        {"Copiar", "Ctrl+C"},             {"Colar", "Ctrl+V"},            {"Selecionar Tudo", "Ctrl+A"},
        {"Minimizar", "Ctrl+M"},          {"Fechar", "Ctrl+W"},
    };
    for (const auto& [title, shortcut] : items) {
        QAction* a = h.item(title);
        // Stops the test here, because the next line would dereference a null action.
        ASSERT_NE(a, nullptr) << title;
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromUtf8(shortcut))) << title;
    }
    // The separators of the application and edit menus.
    EXPECT_EQ(h.menu(0)->actions().size(), 6);
    EXPECT_TRUE(h.menu(0)->actions().at(1)->isSeparator());
    EXPECT_TRUE(h.menu(1)->actions().at(1)->isSeparator());
}

TEST(AppDelegate, LanguageMenuMarksTheActiveLanguage)
{
    Localization::set(AppLanguage::en);
    Harness h;
    h.launch();
    const QList<QAction*> items = h.menu(2)->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text().toStdString(), "Português");
    EXPECT_EQ(items[1]->text().toStdString(), "English");
    // The action's data carries the language code, the same form that ends up stored under
    // appLanguage.
    EXPECT_EQ(items[0]->data().toString(), QStringLiteral("pt"));
    EXPECT_EQ(items[1]->data().toString(), QStringLiteral("en"));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());
}

TEST(AppDelegate, WindowTitleSizeAndRememberedFrame)
{
    Harness h;
    h.launch();
    MainWindow* w = h.delegate->window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle().toStdString(), "Tidelark");
    EXPECT_TRUE(w->isVisible());
    EXPECT_GE(w->minimumWidth(), 900);
    EXPECT_GE(w->minimumHeight(), 580);

    w->resize(1040, 700);
    wait(600);  // moves and resizes are stored once they settle
    // A second Settings on the same path checks that the frame reached storage and not just the
    // shared object. Comparing with the actual geometry keeps the test valid if the window system
    // granted another size.
    EXPECT_EQ(Settings(Settings::standard().path()).string("NSWindow Frame TidelarkMain"),
              std::optional<std::string>(MainWindow::frameText(w->geometry())));
}

TEST(AppDelegate, ASavedFrameIsUsedOnlyWhereItFitsAScreen)
{
    const QSize minimum(900, 600);
    // The first screen's usable area starts at y 25 and ends at 25 + 1055 = 1080; the second spans
    // x 1920 to 3200 and y 0 to 800.
    const std::vector<QRect> screens = {QRect(0, 25, 1920, 1055), QRect(1920, 0, 1280, 800)};
    // A frame must lie wholly inside one screen. The one at x 1000 ends at 1000 + 1120 = 2120,
    // past 1920, so it straddles both; the one at y 500 ends at 1150, below 1080. Too small a
    // frame is enlarged rather than refused.
    const std::pair<QRect, std::optional<QRect>> cases[] = {
        {QRect(40, 30, 1000, 650), QRect(40, 30, 1000, 650)},
        {QRect(2000, 10, 1000, 700), QRect(2000, 10, 1000, 700)},  // on the second screen
        {QRect(40, 30, 800, 500), QRect(40, 30, 900, 600)},        // grown to the minimum
        {QRect(-158, 40, 1120, 740), std::nullopt},                // saved offscreen: 158 px off the left
        {QRect(1000, 30, 1120, 740), std::nullopt},                // across two screens
        {QRect(40, 0, 1000, 650), std::nullopt},                   // under the top bar
        {QRect(40, 500, 1000, 650), std::nullopt},                 // past the bottom
        {QRect(5000, 5000, 1000, 650), std::nullopt},              // a display that is gone
    };
    for (const auto& [saved, expected] : cases)
        EXPECT_EQ(MainWindow::restorableFrame(saved, minimum, screens), expected)
            << saved.x() << "," << saved.y() << " " << saved.width() << "x" << saved.height();
    // The size is above the minimum, so the empty screen list alone causes the refusal.
    EXPECT_EQ(MainWindow::restorableFrame(QRect(0, 0, 1000, 650), minimum, {}), std::nullopt);
}

TEST(AppDelegate, AFrameThatDoesNotFitLeavesTheWindowCentred)
{
    Harness fresh;
    fresh.launch();
    // The centred position depends on the screen the test runs on, so it is measured from a first
    // launch instead of being written down.
    const QRect centred = fresh.delegate->window()->geometry();
    fresh.delegate.reset();

    // The text holds x, y, width and height. A left edge at -158 is off a screen that starts at 0,
    // and the expected result is the default geometry, not the saved frame shifted into view.
    Settings::standard().set("NSWindow Frame TidelarkMain", PlistValue::makeString("-158 10 1120 740"));
    Harness h;
    h.launch();
    EXPECT_EQ(h.delegate->window()->geometry(), centred);
}

TEST(AppDelegate, WindowContentIsTheDesignedSizeWhenNothingIsRemembered)
{
    Harness h;
    h.launch();
    // Lets pending layout and resize events take effect before the size is read.
    QApplication::processEvents();
    EXPECT_EQ(h.delegate->window()->centralWidget()->size(), QSize(1120, 720));
}

TEST(AppDelegate, StoredFramesThatCannotBeUsed)
{
    // Parsing wants exactly four whole numbers and a positive size. Negative positions pass, as
    // whether a frame fits a screen is restorableFrame's decision. 99999999999 is beyond a 32-bit
    // int, whose largest value is 2147483647.
    const std::pair<const char*, std::optional<QRect>> cases[] = {
        {"10 20 1000 700", QRect(10, 20, 1000, 700)},
        {"-10 -20 1000 700", QRect(-10, -20, 1000, 700)},
        {"10 20 0 700", std::nullopt},
        {"10 20 1000", std::nullopt},
        {"10 20 1000 700 5", std::nullopt},
        {"a b c d", std::nullopt},
        {"10 20 99999999999 700", std::nullopt},
    };
    for (const auto& [text, frame] : cases)
        EXPECT_EQ(MainWindow::frameFrom(text), frame) << text;
}

TEST(AppDelegate, QtsOwnDialogsSpeakTheInterfaceLanguage)
{
    // A lambda, because the translation is looked up at each call and has to be asked for again
    // after the language changes.
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:").toStdString(); };
    Localization::set(AppLanguage::en);
    // English is the source language of Qt's texts, so nothing is installed and the key comes back
    // unchanged.
    EXPECT_FALSE(QtTranslations::install(*QCoreApplication::instance()));
    EXPECT_EQ(lookIn(), "Look in:");
    Localization::set(AppLanguage::pt);
    ASSERT_TRUE(QtTranslations::install(*QCoreApplication::instance()))
        << "Qt's Portuguese translations (Debian package qt6-translations-l10n) are missing";
    EXPECT_EQ(lookIn(), "Procurar em:");
    // The translators are children of the application and would go on translating for later tests.
    // findChildren() returns its own list, so deleting them inside the loop does not disturb it.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

TEST(AppDelegate, LaunchStartsTheOtherPartsInOrder)
{
    Harness h(true);
    // Called directly, since launch() would clear the very events checked here.
    h.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(h.events, (std::vector<std::string> {"memory", "temperature", "fan status", "observer", "item shown"}));

    Settings::standard().set("showMenuBarTemp", PlistValue::makeBool(false));
    // The setting is read during launch, so a new delegate is needed to see the changed value.
    Harness hidden(true);
    hidden.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(hidden.events.back(), "item hidden");
}

TEST(AppDelegate, OnlyAStoredBooleanFalseHidesTheMenuBarItem)
{
    const std::pair<PlistValue, const char*> cases[] = {
        {PlistValue::makeBool(false), "item hidden"},
        {PlistValue::makeBool(true), "item shown"},
        {PlistValue::makeInteger(0), "item shown"},  // not a boolean: shown
        {PlistValue::makeInteger(1), "item shown"},
        {PlistValue::makeString("false"), "item shown"},
    };
    for (const auto& [stored, expected] : cases) {
        Settings::standard().set("showMenuBarTemp", stored);
        Harness h(true);
        h.delegate->applicationDidFinishLaunching();
        // Calling back() on an empty vector is undefined, so the test must stop here if nothing
        // was recorded.
        ASSERT_FALSE(h.events.empty());
        EXPECT_EQ(h.events.back(), expected);
    }
}

TEST(AppDelegate, ChangingTheLanguageStoresItAndRelaunchesInTheNewLanguage)
{
    Localization::set(AppLanguage::pt);
    Harness h;
    h.launch();
    h.item("English")->trigger();

    ASSERT_FALSE(h.events.empty());
    // The alert is built after the change: it already speaks English.
    EXPECT_EQ(h.events[0], "alert en " + L("Idioma alterado"));
    // The fans and the held processes are released before the new process is started, and this one
    // ends last with status 0. The harness reports the relaunch as successful, which is the path
    // followed here.
    EXPECT_EQ(std::vector<std::string>(h.events.begin() + 1, h.events.end()),
              (std::vector<std::string> {"restore fans", "release processes", "relaunch " + Paths::executablePath(),
                                         "terminate 0"}));
    EXPECT_EQ(Localization::current(), AppLanguage::en);
    EXPECT_EQ(Settings(Settings::standard().path()).string("appLanguage"), std::optional<std::string>("en"));
    // The marks keep showing this run's language.
    EXPECT_TRUE(h.item("Português")->isChecked());
    EXPECT_FALSE(h.item("English")->isChecked());
}

TEST(AppDelegate, NotNowKeepsRunningWithTheChoiceStored)
{
    Localization::set(AppLanguage::pt);
    Harness h;
    // Answers with the second button, so the alert stays the sole event: no restore, relaunch or
    // termination follows.
    h.alertAnswer = 1;
    h.launch();
    h.item("English")->trigger();
    ASSERT_EQ(h.events.size(), 1u);
    // "alert en " is 5 + 1 + 2 + 1 = 9 characters; the alert's own text after it is left out of
    // the comparison.
    EXPECT_EQ(h.events[0].substr(0, 9), "alert en ");
    EXPECT_EQ(Settings(Settings::standard().path()).string("appLanguage"), std::optional<std::string>("en"));
    EXPECT_TRUE(h.item("Português")->isChecked());
}

TEST(AppDelegate, TheActiveLanguageOrAnUnknownItemDoesNothing)
{
    Localization::set(AppLanguage::pt);
    Harness h;
    h.launch();
    h.item("Português")->trigger();
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(h.item("Português")->isChecked());

    // Actions made by hand reach changeLanguage() with data the menu never holds: an unsupported
    // code, a number and no action at all. Each must leave the language alone and raise no alert.
    QAction odd(QStringLiteral("Français"));
    odd.setData(QStringLiteral("fr"));
    h.delegate->changeLanguage(&odd);
    QAction number(QStringLiteral("1"));
    number.setData(1);
    h.delegate->changeLanguage(&number);
    h.delegate->changeLanguage(nullptr);
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(Localization::current(), AppLanguage::pt);
}

TEST(AppDelegate, ClosingTheWindowQuitsUnlessAShownItemCanBringItBack)
{
    struct Case {
        bool hasItem;
        bool shown;
        bool tray;
        bool quits;
    };
    // Staying alive takes all three: an item, the item shown, and a tray to show it in.
    const Case cases[] = {
        {false, false, true, true},  // no menu-bar item yet
        {true, true, true, false},
        {true, false, true, true},
        {true, true, false, true},   // shown, but the desktop has no tray to show it in
    };
    for (const auto& c : cases) {
        Harness h(c.hasItem);
        h.tray = c.tray;
        h.launch();
        // Set after launch, because launching calls setStatusItemVisible and would overwrite it.
        if (c.hasItem)
            h.statusItemShown = c.shown;
        EXPECT_EQ(h.delegate->applicationShouldTerminateAfterLastWindowClosed(), c.quits);
        h.delegate->window()->close();
        EXPECT_FALSE(h.delegate->window()->isVisible());
        // Both sides are booleans: the list must equal a single termination exactly when the case
        // expects to quit.
        EXPECT_EQ(h.events == std::vector<std::string> {"terminate 0"}, c.quits) << c.hasItem << c.shown << c.tray;
        if (!c.quits) {
            h.delegate->showMainWindow();
            EXPECT_TRUE(h.delegate->window()->isVisible());
        }
    }
}

TEST(AppDelegate, QuitRunsTheRestoresOnceAndHideMinimises)
{
    Harness h;
    h.launch();
    h.item("Sair do Tidelark")->trigger();
    // A second trigger must not ask for termination again; the recorded one ends nothing, so the
    // delegate is still there to receive it.
    h.item("Sair do Tidelark")->trigger();
    EXPECT_EQ(h.events, (std::vector<std::string> {"terminate 0"}));
    h.events.clear();
    // The recorded termination does not end the application, so this hook is called by hand. The
    // restores come from here and not from the menu action, which recorded only "terminate 0".
    h.delegate->applicationWillTerminate();
    EXPECT_EQ(h.events, (std::vector<std::string> {"restore fans", "release processes"}));

    Harness other;
    other.launch();
    other.item("Ocultar Tidelark")->trigger();
    // Hiding sets the minimised state, and showMainWindow() has to clear it again, not just show
    // the window.
    EXPECT_TRUE(other.delegate->window()->windowState() & Qt::WindowMinimized);
    other.delegate->showMainWindow();
    EXPECT_FALSE(other.delegate->window()->windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(other.item("Ocultar Outros")->isEnabled());
}

}  // namespace
