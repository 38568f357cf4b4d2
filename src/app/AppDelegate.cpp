#include "app/AppDelegate.h"

#include "app/AppIcon.h"
#include "app/CaptureRequest.h"
#include "text/Localization.h"
#include "app/MainWindow.h"
#include "app/RootViewController.h"
#include "removal/OrphansViewController.h"
#include "platform/Env.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "ui/UI.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <climits>
#include <iostream>
#include <optional>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// "Items without a target go to the first responder": the widget with the keyboard focus, when it
// has the slot.
void sendToFocus(const char* slot)
{
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

QWidget* activeOr(QWidget* fallback)
{
    QWidget* active = QApplication::activeWindow();
    return active ? active : fallback;
}

AppDelegate::Options withDefaults(AppDelegate::Options o)
{
    if (!o.relaunch)
        o.relaunch = [](const std::string& executable) {
            return QProcess::startDetached(QFile::decodeName(QByteArray::fromStdString(executable)), {});
        };
    if (!o.terminate)
        o.terminate = [](int status) { QCoreApplication::exit(status); };
    if (!o.runAlert)
        o.runAlert = [](QMessageBox& alert) {
            alert.exec();
            return UI::clickedIndex(alert);
        };
    if (!o.trayAvailable)
        o.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return o;
}

}  // namespace

AppDelegate::AppDelegate(Options options, AppServices services, QObject* parent)
    : QObject(parent), m_options(withDefaults(std::move(options))), m_services(std::move(services))
{
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

QMenuBar* AppDelegate::mainMenu() const { return m_window ? m_window->menuBar() : nullptr; }

void AppDelegate::applicationDidFinishLaunching()
{
    m_root = std::make_unique<RootViewController>();
    m_window = std::make_unique<MainWindow>();
    buildMainMenu();

    m_window->setWindowTitle(QStringLiteral("Tidelark"));
    m_window->setWindowIcon(AppIcon::icon());
    m_window->setCentralWidget(m_root->view());
    // The sizes are the content's; the menu bar sits inside the window here.
    const int menuHeight = m_window->menuBar()->sizeHint().height();
    m_window->setMinimumSize(900, 580 + menuHeight);
    m_window->resize(1120, 720 + menuHeight);
    m_window->center();
    m_window->setFrameAutosaveName(frameAutosaveName, Settings::standard());
    m_window->onClosed = [this] {
        if (applicationShouldTerminateAfterLastWindowClosed())
            terminate(0);
    };

    showMainWindow();

    for (const auto& start : {m_services.startMemoryMonitor, m_services.startTemperatureMonitor,
                              m_services.refreshFanStatus, m_services.observeTemperature})
        if (start)
            start();
    if (m_services.setStatusItemVisible) {
        // Only a stored boolean false hides the item; anything else stored there (an integer 0, a text)
        // is not a choice the menu-bar item made, and means shown.
        const auto stored = Settings::standard().value("showMenuBarTemp");
        m_services.setStatusItemVisible(stored && stored->asBool() ? *stored->asBool() : true);
    }

    agendarCaptura();
}

void AppDelegate::buildMainMenu()
{
    QMenuBar* bar = m_window->menuBar();
    const auto add = [](QMenu* menu, const char* key, const QKeySequence& shortcut, auto&& slot) {
        QAction* action = menu->addAction(qs(L(key)));
        action->setShortcut(shortcut);
        QObject::connect(action, &QAction::triggered, menu, slot);
        return action;
    };

    // The application menu carries the application's name, as the system's own menu bar shows it.
    QMenu* app = bar->addMenu(QStringLiteral("Tidelark"));
    add(app, LKey("Sobre o Tidelark"), {}, [this] {
        QMessageBox::about(m_window.get(), qs(L("Sobre o Tidelark")),
                           QStringLiteral("Tidelark ") + QCoreApplication::applicationVersion());
    });
    app->addSeparator();
    add(app, LKey("Ocultar Tidelark"), QKeySequence(QStringLiteral("Ctrl+H")), [this] { hide(); });
    // Linux desktops give no way to hide other applications' windows.
    add(app, LKey("Ocultar Outros"), QKeySequence(QStringLiteral("Ctrl+Alt+H")), [] {})->setEnabled(false);
    app->addSeparator();
    add(app, LKey("Sair do Tidelark"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] { quit(); });

    QMenu* edit = bar->addMenu(qs(L("Editar")));
    add(edit, LKey("Desfazer"), QKeySequence(QStringLiteral("Ctrl+Z")), [] { sendToFocus("undo"); });
    edit->addSeparator();
    add(edit, LKey("Recortar"), QKeySequence(QStringLiteral("Ctrl+X")), [] { sendToFocus("cut"); });
    add(edit, LKey("Copiar"), QKeySequence(QStringLiteral("Ctrl+C")), [] { sendToFocus("copy"); });
    add(edit, LKey("Colar"), QKeySequence(QStringLiteral("Ctrl+V")), [] { sendToFocus("paste"); });
    add(edit, LKey("Selecionar Tudo"), QKeySequence(QStringLiteral("Ctrl+A")), [] { sendToFocus("selectAll"); });

    QMenu* language = bar->addMenu(qs(L("Idioma")));
    for (AppLanguage::Value value : AppLanguage::allCases()) {
        const AppLanguage lang(value);
        QAction* item = language->addAction(qs(std::string(lang.displayName())));
        item->setData(qs(std::string(lang.rawValue())));
        item->setCheckable(true);
        const bool marked = lang == Localization::current();
        item->setChecked(marked);
        connect(item, &QAction::triggered, this, [this, item, marked] {
            // The marks show the language of this run; a click must not move them.
            item->setChecked(marked);
            changeLanguage(item);
        });
    }

    QMenu* window = bar->addMenu(qs(L("Janela")));
    add(window, LKey("Minimizar"), QKeySequence(QStringLiteral("Ctrl+M")),
        [this] { activeOr(m_window.get())->showMinimized(); });
    add(window, LKey("Fechar"), QKeySequence(QStringLiteral("Ctrl+W")), [this] { activeOr(m_window.get())->close(); });
}

void AppDelegate::applicationWillTerminate()
{
    if (m_services.restoreFansSync)
        m_services.restoreFansSync();
    if (m_services.releaseHeldProcessesSync)
        m_services.releaseHeldProcessesSync();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    // Without a tray on the desktop a "shown" item is nowhere to be clicked: nothing could bring the
    // window back, so closing it quits.
    const bool itemShown = m_services.statusItemVisible && m_services.statusItemVisible();
    return !(itemShown && m_options.trayAvailable());
}

void AppDelegate::showMainWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    showMainWindow();
    return m_window && m_window->isVisible() && !m_window->isMinimized();
}

void AppDelegate::quit() { terminate(0); }

void AppDelegate::hide()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow())
            w->showMinimized();
}

void AppDelegate::changeLanguage(QAction* sender)
{
    if (!sender || sender->data().typeId() != QMetaType::QString)
        return;
    const auto language = AppLanguage::fromRawValue(sender->data().toString().toStdString());
    if (!language || *language == Localization::current())
        return;
    Localization::set(*language);
    Settings::standard().synchronize();
    // Built after the change, so the alert already speaks the new language.
    auto alert = UI::alert("Idioma alterado", "O Tidelark vai reabrir para aplicar o novo idioma.",
                           UI::AlertStyle::informational, {"Reabrir agora", "Agora não"}, m_window.get());
    UI::setCancelButton(*alert, 1);
    if (m_options.runAlert(*alert) != 0)
        return;
    applicationWillTerminate();
    // A new instance of our own executable; when it cannot start, the choice applies at the next launch.
    m_options.relaunch(Paths::executablePath());
    terminate(0);
}

void AppDelegate::terminate(int status)
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_options.terminate(status);
}

void AppDelegate::agendarCaptura()
{
    const auto request = CaptureRequest::from(m_options.arguments, Env::get("TIDELARK_CAPTURE_DELAY"));
    if (!request)
        return;
    // A path that cannot be written fails now, not after the whole delay.
    if (const auto problem = NewFile::problem(request->path)) {
        std::cerr << "Tidelark: capture failed: cannot write " << request->path << ": " << *problem << "\n";
        QTimer::singleShot(0, this, [this] { terminate(1); });
        return;
    }
    // The orphan tab scans only when asked: a screenshot of it shows a scan's result, so the scan
    // starts now and the capture waits for it to end.
    OrphansViewController* orphans = nullptr;
    if (m_root && m_root->tabView() && m_root->tabView()->currentWidget() == m_root->orphans->view()) {
        orphans = m_root->orphans;
        orphans->scanOrphans();
    }
    const double ms = std::min(request->delaySeconds * 1000.0, static_cast<double>(INT_MAX));
    QTimer::singleShot(static_cast<int>(ms), this,
                       [this, path = request->path, orphans = QPointer<OrphansViewController>(orphans)] {
                           captureWhenIdle(path, orphans, 0);
                       });
}

void AppDelegate::captureWhenIdle(const std::string& path, QPointer<OrphansViewController> orphans, int waited)
{
    // A scan that outlasts the delay is waited for, a minute at most.
    constexpr int step = 100;
    if (orphans && orphans->busy && waited < 60'000) {
        QTimer::singleShot(step, this, [this, path, orphans, waited] { captureWhenIdle(path, orphans, waited + step); });
        return;
    }
    terminate(capture(path));
}

int AppDelegate::capture(const std::string& path)
{
    if (!m_window) {
        std::cerr << "Tidelark: capture failed: no window\n";
        return 1;
    }
    QPixmap image;
    // Where a window manager draws the frame (X11), the screen holds the title bar too; elsewhere the
    // window's own contents are all there is.
    const QRect frame = m_window->frameGeometry();
    QScreen* screen = m_window->screen();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen && m_window->isVisible()
        && frame != m_window->geometry())
        image = screen->grabWindow(0, frame.x() - screen->geometry().x(), frame.y() - screen->geometry().y(),
                                   frame.width(), frame.height());
    if (image.isNull())
        image = m_window->grab();
    if (image.isNull()) {
        std::cerr << "Tidelark: capture failed: the window gave no image\n";
        return 1;
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) {
        std::cerr << "Tidelark: capture failed: the image could not be encoded as PNG\n";
        return 1;
    }
    if (const auto failure = NewFile::write(path, png.toStdString(), 0644)) {
        std::cerr << "Tidelark: capture failed: cannot write " << path << ": " << *failure << "\n";
        return 1;
    }
    std::cout << "salvou " << path << "\n" << std::flush;
    return 0;
}
