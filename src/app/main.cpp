// Tidelark: the desktop application.

#include "app/AppDelegate.h"
#include "app/AppIcon.h"
#include "app/QuitSignals.h"
#include "memory/MemoryMonitor.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "thermal/HeatGuard.h"
#include "ui/QtTimers.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    // The raw arguments: a path after --capture is bytes, not text.
    const std::vector<std::string> arguments(argv, argv + argc);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tidelark"));
    QApplication::setApplicationVersion(QStringLiteral(TIDELARK_VERSION));
    QApplication::setWindowIcon(AppIcon::icon());
    // The delegate decides whether closing the window quits (the menu-bar item may keep the
    // application running).
    QApplication::setQuitOnLastWindowClosed(false);

    MainQueue::markMainThread();
    MainQueue::install([](std::function<void()> block) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
    });
    QtTimers::install();

    AppServices services;
    services.startMemoryMonitor = [] { MemoryMonitor::shared().start(); };
    services.releaseHeldProcessesSync = [] { HeatGuard::shared().releaseAllSync(); };
    AppDelegate appDelegate(AppDelegate::Options {arguments, {}, {}, {}, {}}, std::move(services));
    // A request to end from outside (logout, kill, Ctrl-C, a closed terminal) quits like the menu does.
    const QuitSignals quitSignals([&appDelegate](int) { appDelegate.quit(); });
    QTimer::singleShot(0, &appDelegate, &AppDelegate::applicationDidFinishLaunching);
    const int status = QApplication::exec();

    // Blocks handed over from now on wait instead of reaching an application that is going away.
    MainQueue::install({});
    Timers::install({});
    return status;
}
