#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MainWindow;
class OrphansViewController;
class QAction;
class QMenuBar;
class QMessageBox;
class RootViewController;

// What the delegate starts, stops and asks of the other parts of the application. Each entry stays
// empty until the part that provides it exists (the memory and temperature monitors, the fan
// controller, the heat guard, the menu-bar item); an empty entry is skipped, and without a menu-bar
// item the application behaves as with the item hidden.
struct AppServices {
    std::function<void()> startMemoryMonitor;
    std::function<void()> startTemperatureMonitor;
    std::function<void()> refreshFanStatus;
    // Registers the observer that hands every temperature sample's CPU value first to the fan controller,
    // then to the heat guard.
    std::function<void()> observeTemperature;
    // Return raised fans to automatic, and held processes to normal priority, waiting until done.
    std::function<void()> restoreFansSync;
    std::function<void()> releaseHeldProcessesSync;
    // The menu-bar item: whether it is shown, and showing or hiding it.
    std::function<bool()> statusItemVisible;
    std::function<void(bool)> setStatusItemVisible;
};

// The application's delegate: menus, the main window, the screenshot mode, the language change and
// the stops at quit. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::vector<std::string> arguments;  // the process's arguments, raw bytes
        // Starts a new instance of the executable; false when it could not be started.
        std::function<bool(const std::string& executable)> relaunch;
        // Ends the event loop with the exit status.
        std::function<void(int status)> terminate;
        // Runs an alert modally and answers the pressed button's position.
        std::function<int(QMessageBox& alert)> runAlert;
        // Whether the desktop shows tray icons.
        std::function<bool()> trayAvailable;
    };

    explicit AppDelegate(Options options, AppServices services = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Builds the menus and the window and starts the rest.
    void applicationDidFinishLaunching();
    // The stops that run before the process ends.
    void applicationWillTerminate();
    // True unless a shown menu-bar item can bring the window back.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Another launch of the application in this session: brings the main window to the front as the
    // active window; true when it is shown.
    bool applicationShouldHandleReopen();
    // Brings the main window to the front as the active window.
    void showMainWindow();
    // Quits as "Sair do Tidelark" does, so the stops at quit run first (also on SIGTERM, SIGINT, SIGHUP).
    void quit();

    // "Ocultar Tidelark": a Linux desktop cannot hide an application, so its windows are minimised.
    void hide();

    // The language menu's action: stores the choice, says so in the new language and offers to relaunch.
    void changeLanguage(QAction* sender);

    MainWindow* window() const { return m_window.get(); }
    RootViewController* rootViewController() const { return m_root.get(); }
    QMenuBar* mainMenu() const;

    // The settings key under which the window's frame is remembered.
    static constexpr const char* frameAutosaveName = "TidelarkMain";

private:
    void buildMainMenu();
    void agendarCaptura();
    void captureWhenIdle(const std::string& path, QPointer<OrphansViewController> orphans, int waitedMs);
    int capture(const std::string& path);
    void terminate(int status);

    Options m_options;
    AppServices m_services;
    std::unique_ptr<RootViewController> m_root;
    std::unique_ptr<MainWindow> m_window;
    bool m_terminated = false;
};
