#pragma once

#include "thermal/FanControl.h"
#include "thermal/StatusItemTexts.h"
#include "thermal/TemperatureMonitor.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;
class Settings;

// The item's place on the desktop: Qt's tray icon in the application, a fake in tests.
class StatusTray {
public:
    virtual ~StatusTray() = default;
    // The title is drawn into the icon and set as the tooltip (a tray shows no text of its own).
    virtual void setTitle(const QString& title) = 0;
    virtual void setToolTip(const QString&) {}
};

// The CPU temperature in the desktop's tray, with the CPU, fan and memory lines in its menu, an entry
// that opens the main window and one that quits. Main thread only. (It declares no signals or slots of
// its own: its menu entries are connected to functions.)
class StatusItemController : public QObject {
public:
    // Memory use as the memory monitor gives it, its byte counts already as memory-style texts.
    struct MemoryUse {
        std::string usedText;
        std::string totalText;
        double usedFraction = 0;
    };
    using MemoryHandler = std::function<void(const std::optional<MemoryUse>&)>;
    // Whether the item's menu is open, and its memory line seen; from any thread.
    using MenuOpen = std::function<bool()>;

    struct Options {
        TemperatureMonitor* monitor = nullptr;       // the shared monitor when null
        std::function<FanControl::Mode()> fanMode;   // the shared fan controller's mode when empty
        Settings* settings = nullptr;                // "showMenuBarTemp"; the standard settings when null
        // Registers a memory observer and answers how to remove it; without one the line keeps "Memória: —".
        // The line needs a reading only while the menu is open: it is brought up to date as the menu opens.
        std::function<std::function<void()>(MemoryHandler, MenuOpen)> observeMemory;
        std::function<std::optional<MemoryUse>()> memoryNow;  // the newest memory use
        // Makes the tray item with its menu; Qt's tray icon when empty.
        std::function<std::unique_ptr<StatusTray>(QMenu* menu)> makeTray;
        std::function<void()> openWindow;            // "Abrir Tidelark"
        std::function<void()> quit;                  // "Sair"; the application's quit when empty
    };

    explicit StatusItemController(Options options, QObject* parent = nullptr);
    ~StatusItemController() override;

    // The application's own item, which the temperature tab's checkbox shows and hides; none until the
    // program registers it.
    static StatusItemController* applicationItem();
    static void setApplicationItem(StatusItemController* item);

    bool isVisible() const { return m_tray != nullptr; }
    // Stores "showMenuBarTemp" on every call, then shows or hides the item.
    void setVisible(bool show);

    // The title text while shown ("65°C ▲").
    const QString& title() const { return m_title; }
    const QString& toolTip() const { return m_toolTip; }
    // Whether a click of this kind on the item opens its menu: the left button does, as the right one
    // does (the desktop opens the menu for that one itself).
    static bool opensMenu(QSystemTrayIcon::ActivationReason reason);
    // Opens the menu at a place on the screen, as a click on the item does.
    void showMenu(const QPoint& at);
    QMenu* menu() const { return m_menu.get(); }
    QAction* cpuLine() const { return m_cpuLine; }
    QAction* fanLine() const { return m_fanLine; }
    QAction* memLine() const { return m_memLine; }

    // What a sample shows: the title text, the CPU line, and the fan line (none: hidden).
    using Texts = StatusItemTexts::Texts;
    static Texts texts(const std::optional<TempSnapshot>& snapshot, FanControl::Mode mode);
    static std::string memoryLine(const MemoryUse& use);

private:
    void update(const std::optional<TempSnapshot>& snapshot);

    Options m_options;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_cpuLine = nullptr;
    QAction* m_fanLine = nullptr;
    QAction* m_memLine = nullptr;
    std::unique_ptr<StatusTray> m_tray;
    std::optional<TemperatureMonitor::Token> m_observer;
    std::function<void()> m_memObserverRemoval;
    std::shared_ptr<std::atomic<bool>> m_menuOpen = std::make_shared<std::atomic<bool>>(false);
    QString m_title;
    QString m_toolTip;
};
