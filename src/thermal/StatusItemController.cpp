/*
 * Puts the CPU temperature into the desktop's tray and keeps a small menu of status lines up to
 * date beside it. The menu is built once in the constructor, while the tray object and the
 * observers live only between setVisible(true) and setVisible(false). A sample arrives from the
 * monitor in update, which turns it into texts, fills the menu lines and hands the title to the
 * tray, where QtTray draws it into a pixmap. m_tray doubles as the visible flag: update and
 * showMenu do nothing while it is null.
 */
#include "thermal/StatusItemController.h"

#include "text/Localization.h"
#include "platform/Settings.h"
#include "thermal/StatusItemTexts.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Qt's tray icon. A tray shows an icon only, so the title is drawn into it, and set as the tooltip. The
// icon is made once the desktop has a tray to put it in (until then the item counts as hidden there).
class QtTray : public StatusTray {
public:
    QtTray(QMenu* menu, StatusItemController* item) : m_menu(menu), m_item(item) {}

    void setToolTip(const QString& text) override
    {
        // m_icon stays null until setTitle has found a tray, so a tooltip set earlier is dropped.
        if (m_icon && m_icon->toolTip() != text)
            m_icon->setToolTip(text);
    }

    void setTitle(const QString& title) override
    {
        // A sample every few seconds mostly brings the same title: the tray is sent a new icon only
        // when there is something new to draw.
        const QColor ink = QApplication::palette().color(QPalette::WindowText);
        // The colour is compared too, so a switch between light and dark themes redraws an
        // unchanged title at the next call.
        if (m_icon && m_icon->isVisible() && title == m_drawn && ink == m_ink)
            return;
        if (!m_icon) {
            // m_drawn is left alone on this return, so a later call tries again from the start.
            if (!QSystemTrayIcon::isSystemTrayAvailable())
                return;
            m_icon = std::make_unique<QSystemTrayIcon>();
            m_icon->setContextMenu(m_menu);
            // With m_item as the connection's context, Qt drops the connection when the item is
            // destroyed, and the raw pointer is not used after that.
            QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_item,
                             [icon = m_icon.get(), item = m_item](QSystemTrayIcon::ActivationReason reason) {
                                 if (!StatusItemController::opensMenu(reason))
                                     return;
                                 // Under the icon where the tray says where it is; else at the pointer.
                                 const QRect at = icon->geometry();
                                 item->showMenu(at.isValid() ? at.bottomLeft() : QCursor::pos());
                             });
        }
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = QApplication::font();
        font.setWeight(QFont::DemiBold);
        font.setPixelSize(40);
        painter.setFont(font);
        painter.setPen(ink);
        // The tray shrinks the square icon to its height: tall glyphs, narrowed to fit the width, stay
        // readable where a smaller font would not.
        const double width = QFontMetricsF(font).horizontalAdvance(title);
        const double room = pixmap.width() - 2;
        // With the origin at the middle of the icon, the scaling narrows the text evenly from both
        // sides. A title 100 pixels wide is scaled by 62 / 100, so its span of -50 to 50 becomes
        // -31 to 31 and leaves one pixel free at either edge.
        painter.translate(pixmap.width() / 2.0, 0);
        if (width > room)
            painter.scale(room / width, 1);
        painter.drawText(QRectF(-width / 2, 0, width, pixmap.height()), Qt::AlignCenter, title);
        // Painting has to be finished before the pixmap is copied into the icon.
        painter.end();
        m_icon->setIcon(QIcon(pixmap));
        m_drawn = title;
        m_ink = ink;
        if (!m_icon->isVisible())
            m_icon->show();
    }

private:
    QMenu* m_menu;
    StatusItemController* m_item;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QString m_drawn;  // the title the icon shows, in this colour
    QColor m_ink;
};

// Not owned; the item's destructor clears it so that applicationItem() does not return a dangling
// pointer.
StatusItemController* g_applicationItem = nullptr;

}  // namespace

StatusItemController::StatusItemController(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_menu(std::make_unique<QMenu>())
{
    // Empty options get their defaults here, so later code uses monitor, fanMode, settings,
    // makeTray and quit unchecked. openWindow, observeMemory and memoryNow may stay empty and are
    // tested before use.
    if (!m_options.monitor)
        m_options.monitor = &TemperatureMonitor::shared();
    if (!m_options.fanMode)
        m_options.fanMode = [] { return FanControl::shared().mode(); };
    if (!m_options.settings)
        m_options.settings = &Settings::standard();
    if (!m_options.makeTray)
        m_options.makeTray = [this](QMenu* menu) -> std::unique_ptr<StatusTray> {
            return std::make_unique<QtTray>(menu, this);
        };
    if (!m_options.quit)
        m_options.quit = [] { QCoreApplication::quit(); };

    // The three lines are made once and reused each time the item is shown.
    m_cpuLine = m_menu->addAction(qs(L("CPU: —")));
    m_fanLine = m_menu->addAction(qs(L("Ventoinha: —")));
    m_memLine = m_menu->addAction(qs(L("Memória: —")));
    for (QAction* line : {m_cpuLine, m_fanLine, m_memLine})
        line->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        // The flag is a shared atomic because the memory source may ask for it from another
        // thread, and its copy of the pointer keeps it valid even after this item is gone.
        m_menuOpen->store(true);
        // When memoryNow has no reading, the line keeps its previous text.
        if (m_tray && m_options.memoryNow)
            if (const std::optional<MemoryUse> use = m_options.memoryNow())
                m_memLine->setText(qs(memoryLine(*use)));
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [this] { m_menuOpen->store(false); });
    QAction* open = m_menu->addAction(qs(L("Abrir Tidelark")));
    connect(open, &QAction::triggered, this, [this] {
        if (m_options.openWindow)
            m_options.openWindow();
    });
    QAction* quit = m_menu->addAction(qs(L("Sair")));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, [this] { m_options.quit(); });
}

StatusItemController* StatusItemController::applicationItem() { return g_applicationItem; }

void StatusItemController::setApplicationItem(StatusItemController* item) { g_applicationItem = item; }

StatusItemController::~StatusItemController()
{
    if (g_applicationItem == this)
        g_applicationItem = nullptr;
    if (m_observer)
        m_options.monitor->removeObserver(*m_observer);
    if (m_memObserverRemoval)
        m_memObserverRemoval();
    // The tray goes before the menu, since QtTray holds plain pointers to the menu and to this
    // item.
    m_tray.reset();
}

void StatusItemController::setVisible(bool show)
{
    m_options.settings->set("showMenuBarTemp", PlistValue::makeBool(show));
    if (show && !m_tray) {
        // The tray must exist before the observer is added: addObserver passes on a sample already
        // taken, and update would ignore it without a tray.
        m_tray = m_options.makeTray(m_menu.get());
        QPointer<StatusItemController> self(this);
        m_observer = m_options.monitor->addObserver([self](const std::optional<TempSnapshot>& sample) {
            if (self)
                self->update(sample);
        });
        if (m_options.observeMemory)
            m_memObserverRemoval = m_options.observeMemory(
                [self](const std::optional<MemoryUse>& use) {
                    if (self && use)
                        self->m_memLine->setText(qs(memoryLine(*use)));
                },
                [open = m_menuOpen] { return open->load(); });
        // addObserver hands over nothing when there is no sample yet. This call covers that case,
        // so the item appears at once with "—°C".
        update(m_options.monitor->last());
    } else if (!show && m_tray) {
        m_tray.reset();
        m_title.clear();
        if (m_observer)
            m_options.monitor->removeObserver(*m_observer);
        m_observer.reset();
        if (m_memObserverRemoval)
            m_memObserverRemoval();
        // Cleared so that neither the destructor nor a later hide runs the same removal twice.
        m_memObserverRemoval = nullptr;
    }
}

bool StatusItemController::opensMenu(QSystemTrayIcon::ActivationReason reason)
{
    return reason == QSystemTrayIcon::Trigger;
}

void StatusItemController::showMenu(const QPoint& at)
{
    if (!m_tray)
        return;
    m_menu->popup(at);
    m_menu->activateWindow();
}

StatusItemController::Texts StatusItemController::texts(const std::optional<TempSnapshot>& snapshot,
                                                        FanControl::Mode mode)
{
    return StatusItemTexts::forSample(snapshot, mode);
}

std::string StatusItemController::memoryLine(const MemoryUse& use)
{
    return StatusItemTexts::memoryLine(use.usedText, use.totalText, use.usedFraction);
}

void StatusItemController::update(const std::optional<TempSnapshot>& snapshot)
{
    if (!m_tray)
        return;
    const Texts t = texts(snapshot, m_options.fanMode());
    m_cpuLine->setText(qs(t.cpuLine));
    // Without a fan the old text stays in the action, but the line is hidden.
    if (t.fanLine)
        m_fanLine->setText(qs(*t.fanLine));
    m_fanLine->setVisible(t.fanLine.has_value());
    m_title = qs(t.title);
    m_toolTip = qs(t.toolTip);
    // The title goes first because QtTray creates its icon in setTitle; in the other order the
    // first tooltip would be lost.
    m_tray->setTitle(m_title);
    m_tray->setToolTip(m_toolTip);
}
