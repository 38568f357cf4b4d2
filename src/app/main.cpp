// Tidelark: the desktop application.

#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/CaptureRequest.h"
#include "app/LaunchOptions.h"
#include "app/QtTranslations.h"
#include "app/QuitSignals.h"
#include "app/RootViewController.h"
#include "app/SingleInstance.h"
#include "memory/FormatMemory.h"
#include "memory/MemoryMonitor.h"
#include "platform/Env.h"
#include "platform/RepeatingTimer.h"
#include "platform/Trash.h"
#include "platform/SerialQueue.h"
#include "thermal/FanControl.h"
#include "thermal/HeatGuard.h"
#include "thermal/StatusItemController.h"
#include "thermal/TemperatureMonitor.h"
#include "ui/QtTimers.h"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

int run(int argc, char** argv, const std::vector<std::string>& arguments, InstanceChannel::Claim instance)
{
    // Qt's raster painting hands every large fill to its global thread pool, a thread per core, and
    // waits for them. This program does none of its own work there, and for the few small repaints it
    // makes while it sits open, waking every core's thread costs more than the fills: one will do.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tidelark"));
    QApplication::setApplicationVersion(QStringLiteral(TIDELARK_VERSION));
    QApplication::setWindowIcon(AppIcon::icon());
    QtTranslations::install(application);
    // The delegate decides whether closing the window quits (the menu-bar item may keep the
    // application running).
    QApplication::setQuitOnLastWindowClosed(false);

    MainQueue::markMainThread();
    MainQueue::install([](std::function<void()> block) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
    });
    QtTimers::install();
    // Processes an earlier run held when it died go back to normal.
    HeatGuard::releaseLeftovers();

    AppServices services;
    services.startTemperatureMonitor = [] { TemperatureMonitor::shared().start(); };
    services.refreshFanStatus = [] { FanControl::shared().refreshStatus(); };
    services.observeTemperature = [] {
        TemperatureMonitor::shared().addObserver([](const std::optional<TempSnapshot>& sample) {
            const std::optional<double> cpu = sample ? sample->cpu : std::nullopt;
            FanControl& fans = FanControl::shared();
            HeatGuard& heat = HeatGuard::shared();
            fans.temperatureUpdated(cpu);
            heat.temperatureUpdated(cpu);
            // Otherwise an unchanged sample can wait.
            TemperatureMonitor& monitor = TemperatureMonitor::shared();
            monitor.wantEverySample(&fans, fans.wantsEverySample());
            monitor.wantEverySample(&heat, heat.wantsEverySample());
        });
    };
    services.restoreFansSync = [] { FanControl::shared().restoreSync(); };
    services.startMemoryMonitor = [] { MemoryMonitor::shared().start(); };
    services.releaseHeldProcessesSync = [] { HeatGuard::shared().releaseAllSync(); };

    // The menu-bar item, shown or hidden by the delegate; its open entry reaches the delegate's window.
    AppDelegate* delegate = nullptr;
    StatusItemController::Options itemOptions;
    itemOptions.openWindow = [&delegate] {
        if (delegate)
            delegate->showMainWindow();
    };
    itemOptions.quit = [&delegate] {
        if (delegate)
            delegate->quit();
    };
    const auto memoryUse = [](const std::optional<MemorySnapshot>& s) -> std::optional<StatusItemController::MemoryUse> {
        if (!s)
            return std::nullopt;
        return StatusItemController::MemoryUse {formatMemory(s->used()), formatMemory(s->total), s->usedFraction()};
    };
    itemOptions.observeMemory = [memoryUse](StatusItemController::MemoryHandler handler,
                                            StatusItemController::MenuOpen menuOpen) -> std::function<void()> {
        const auto token = MemoryMonitor::shared().addObserver(
            [handler = std::move(handler), memoryUse](const std::optional<MemorySnapshot>& s) { handler(memoryUse(s)); },
            // The line is seen only while the menu is open: a closed menu wakes nobody for a reading.
            [memoryUse, menuOpen](const std::optional<MemorySnapshot>& s) {
                const auto use = menuOpen() ? memoryUse(s) : std::nullopt;
                return use ? StatusItemController::memoryLine(*use) : std::string();
            });
        return [token] { MemoryMonitor::shared().removeObserver(token); };
    };
    itemOptions.memoryNow = [memoryUse] { return memoryUse(MemoryMonitor::shared().last()); };
    StatusItemController statusItem(itemOptions);
    StatusItemController::setApplicationItem(&statusItem);
    services.statusItemVisible = [&statusItem] { return statusItem.isVisible(); };
    services.setStatusItemVisible = [&statusItem](bool show) { statusItem.setVisible(show); };

    AppDelegate appDelegate(AppDelegate::Options {arguments, {}, {}, {}, {}}, std::move(services));
    delegate = &appDelegate;
    // A request to end from outside (logout, kill, Ctrl-C, a closed terminal) quits like the menu does.
    const QuitSignals quitSignals([&appDelegate](int) { appDelegate.quit(); });
    // From here on a run that dies otherwise lets its held processes go; made after the quit signals,
    // which keep their own path.
    HeatGuard::shared();
    QTimer::singleShot(0, &appDelegate, &AppDelegate::applicationDidFinishLaunching);
    // Later launches are answered once the window exists.
    std::unique_ptr<SingleInstance> channel;
    QTimer::singleShot(0, &appDelegate, [&channel, &instance, &appDelegate] {
        channel = std::make_unique<SingleInstance>(std::move(instance),
                                                   [&appDelegate] { return appDelegate.applicationShouldHandleReopen(); });
    });
    const int status = QApplication::exec();
    channel.reset();

    // Blocks handed over from now on wait instead of reaching an application that is going away.
    MainQueue::install({});
    Timers::install({});
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // The raw arguments: a path after --capture is bytes, not text.
    const std::vector<std::string> arguments(argv, argv + argc);
    // Decided before the toolkit starts, so none of this needs a display.
    const LaunchOptions::Decision decision = LaunchOptions::decide(arguments);
    switch (decision.action) {
    case LaunchOptions::Action::help:
        std::cout << LaunchOptions::usage() << std::flush;
        return 0;
    case LaunchOptions::Action::version:
        std::cout << LaunchOptions::versionLine(TIDELARK_VERSION) << "\n" << std::flush;
        return 0;
    case LaunchOptions::Action::usageError:
        std::cerr << LaunchOptions::unknownOptionLine(decision.offending) << "\n\n" << LaunchOptions::usage() << std::flush;
        return 2;
    case LaunchOptions::Action::run:
        break;
    }
    for (const std::string& line : LaunchOptions::environmentWarnings(Env::get, RootViewController::tabTitles()))
        std::cerr << line << "\n";

    // A screenshot run stands alone beside a running copy; any other launch shows the running copy's window.
    SingleInstance::Begin instance;
    if (!CaptureRequest::from(arguments, std::nullopt)) {
        instance = SingleInstance::begin();
        if (instance.exitStatus)
            return *instance.exitStatus;
    }

    const int status = run(argc, argv, arguments, std::move(instance.claim));
    // A scan or measurement the window let go of may still be running on its queue. Ending here, once
    // the window, the delegate and the application are gone and everything written is flushed, keeps
    // the process-wide tables that job reads from being taken apart under it.
    std::cout.flush();
    std::fflush(nullptr);
    // A removal still running finishes the item it is moving, and no restore record is left without its item.
    Trash::closeForExit();
    std::_Exit(status);
}
