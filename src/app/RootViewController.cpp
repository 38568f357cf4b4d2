/*
 * Builds the main window's content and keeps its memory and CPU pills current. The constructor
 * creates the tab controllers and both pills, and loadView later assembles the header, the access
 * notice if it is needed, and the tabs, then registers with the two monitors. From there data
 * flows one way: a monitor delivers a reading, a static helper turns it into a text and a colour,
 * and the pill is set. The observers can outlive the window, so they reach the pills only through
 * guarded pointers. The tab order is shared by tabTitles and makeTabView, which pair titles and
 * controllers by index.
 */
#include "app/RootViewController.h"

#include "app/AppIcon.h"
#include "text/Localization.h"
#include "cleaning/CleaningViewController.h"
#include "memory/MemoryColors.h"
#include "memory/MemoryMonitor.h"
#include "memory/MemoryTabModel.h"
#include "memory/MemoryViewController.h"
#include "platform/Env.h"
#include "removal/AppsViewController.h"
#include "removal/OrphansViewController.h"
#include "thermal/TemperatureMonitor.h"
#include "thermal/TemperatureViewController.h"
#include "ui/Label.h"
#include "ui/PillView.h"
#include "ui/UI.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A rounded container tinted with a named colour.
class TintedBox : public QWidget {
public:
    TintedBox(SystemColor color, double alpha) : m_color(color), m_alpha(alpha) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // The colour is looked up inside the callback at every paint, not stored as a finished
        // colour, so a repaint after an appearance change picks up the new shade.
        Appearance::performAsCurrentDrawingAppearanceCompat(
            this, [&] { painter.fillPath(path, Appearance::color(m_color, m_alpha)); });
    }

private:
    SystemColor m_color;
    double m_alpha;
};

}  // namespace

RootViewController::RootViewController(QObject* parent)
    : ViewController(parent),
      apps(new AppsViewController(this)),
      orphans(new OrphansViewController(this)),
      caches(new CleaningViewController(this)),
      memory(new MemoryViewController(this)),
      temperature(new TemperatureViewController(this)),
      tempPill(new PillView("CPU —", SystemColor::gray)),
      ramPill(new PillView("RAM —", SystemColor::gray))
{
    // The guarded copies turn null when a pill is deleted along with its parent, which the plain
    // members cannot show. The destructor depends on that to avoid deleting a pill twice.
    m_pills = {tempPill, ramPill};
}

RootViewController::~RootViewController()
{
    // The pills belong to the header once the view is built (and go with it); before that they are ours.
    for (const QPointer<PillView>& pill : m_pills)
        if (pill && !pill->parent())
            delete pill.data();
}

const std::vector<std::string>& RootViewController::tabTitles()
{
    // These stay untranslated because they serve as identifiers; makeTabView translates them for
    // display. Their order and number must match its array of controllers, since its loop runs
    // over the titles and indexes that array.
    static const std::vector<std::string> titles {LKey("Desinstalar apps"), LKey("Resíduos órfãos"),
                                                  LKey("Limpar caches"), LKey("Memória"), LKey("Temperatura")};
    return titles;
}

std::string RootViewController::oclpPillText(const SystemInfo& info)
{
    // The two additions are independent: version 1.5.0 with root patches gives "OCLP 1.5.0 · root
    // patches ativos", and patches without a readable version give "OCLP · root patches ativos".
    std::string text = "OCLP";
    if (info.oclpVersion)
        text += " " + *info.oclpVersion;
    if (info.rootPatched)
        text += " · " + L("root patches ativos");
    return text;
}

std::string RootViewController::subtitleText(const SystemInfo& info)
{
    return info.displayName() + " · " + info.cpu + " · " + info.memoryText() + " · " + info.osVersion;
}

std::string RootViewController::subtitleToolTip(const SystemInfo& info) { return info.model + " · " + info.cores; }

void RootViewController::loadView()
{
    auto* root = new QWidget;
    root->resize(1120, 720);
    // The view is set before the parts are made because makeFDABar asks view() for its style.
    setView(root);

    // The tabs become children before makeTabView asks for their views.
    for (ViewController* tab : std::initializer_list<ViewController*> {apps, orphans, caches, memory, temperature})
        addChild(tab);

    QWidget* header = makeHeader();
    m_tabs = makeTabView();

    m_stack = new QVBoxLayout(root);
    m_stack->setContentsMargins(16, 12, 16, 12);
    m_stack->setSpacing(10);
    m_stack->addWidget(header);
    // Access is tested once while the view is built. With access m_fdaBar stays null, and nothing
    // here adds the notice later; recheckFDA can only take it away.
    if (!SystemInfo::hasFullDiskAccess()) {
        m_fdaBar = makeFDABar();
        m_stack->addWidget(m_fdaBar);
    }
    // The stretch of 1 gives the tabs all the spare height, so the header and the notice keep
    // their natural size.
    m_stack->addWidget(m_tabs, 1);

    observeMonitors();
}

QWidget* RootViewController::makeHeader()
{
    const SystemInfo& info = SystemInfo::current();

    auto* icon = new QLabel;
    icon->setFixedSize(40, 40);
    // The icon is requested at 80 for a 40-pixel label that scales it down, so it stays sharp on a
    // display with two device pixels per unit.
    icon->setPixmap(AppIcon::pixmap(40 * 2));
    icon->setScaledContents(true);
    QWidget* title = UI::label("Tidelark", 18, UI::Weight::bold);
    Label* subtitle = UI::label(subtitleText(info), 11, UI::Weight::regular, SystemColor::secondaryLabel);
    subtitle->setToolTip(QString::fromStdString(subtitleToolTip(info)));
    QWidget* names = UI::vstack({title, subtitle}, 1);
    names->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    std::vector<QWidget*> header {icon, names, UI::spacer()};
    // This pill shows facts that do not change during a run, so no member keeps it and no observer
    // updates it.
    if (info.usesOCLP())
        header.push_back(new PillView(oclpPillText(info), SystemColor::blue));
    header.push_back(ramPill);
    header.push_back(tempPill);
    return UI::hstack(header, 10);
}

QTabWidget* RootViewController::makeTabView()
{
    ViewController* const tabs[] = {apps, orphans, caches, memory, temperature};
    auto* tabView = new QTabWidget;
    tabView->setDocumentMode(false);
    tabView->tabBar()->setExpanding(false);
    // Tabs centred over their pages, as the design's tab view shows them.
    tabView->setStyleSheet(QStringLiteral("QTabWidget::tab-bar { alignment: center; }"));
    for (size_t i = 0; i < tabTitles().size(); ++i) {
        // Every tab builds its view now, during the window's first layout.
        const int index = tabView->addTab(tabs[i]->view(), QString::fromStdString(L(tabTitles()[i])));
        // The key is stored next to the translated label so that a tab can be found by the same
        // name in any interface language.
        tabView->tabBar()->setTabData(index, QString::fromStdString(tabTitles()[i]));
    }
    UI::makePagesOpaque(tabView);
    // The value must equal a key exactly: "Memória" selects index 3 even when the label is shown
    // in another language. A value that matches nothing leaves the first tab selected.
    if (const auto wanted = Env::get("TIDELARK_TAB")) {
        for (int i = 0; i < tabView->count(); ++i) {
            if (tabView->tabBar()->tabData(i).toString().toStdString() == *wanted) {
                tabView->setCurrentIndex(i);
                break;
            }
        }
    }
    return tabView;
}

void RootViewController::observeMonitors()
{
    // The RAM pill follows the memory monitor (grey "RAM —" while a reading is missing).
    MemoryMonitor::shared().addObserver(
        [pill = QPointer<PillView>(ramPill)](const std::optional<MemorySnapshot>& s) {
            if (!pill)
                return;
            const MemoryTabModel::Pill p = MemoryTabModel::ramPill(s);
            pill->set(p.text, memorySystemColor(p.colorName));
        },
        [](const std::optional<MemorySnapshot>& s) {
            // This reduces a reading to what the pill displays, its text and colour name, so two
            // readings that would look the same give equal strings. Anything new the pill shows
            // must be added here as well.
            const MemoryTabModel::Pill p = MemoryTabModel::ramPill(s);
            return p.text + '\n' + p.colorName;
        });

    // The CPU pill follows the temperature monitor.
    QPointer<RootViewController> self(this);
    TemperatureMonitor::shared().addObserver([self](const std::optional<TempSnapshot>& sample) {
        if (!self || !self->tempPill)
            return;
        // A missing sample and a sample without a CPU value both reach cpuPill as an empty
        // optional, so either one turns the pill grey.
        const auto [text, color] = cpuPill(sample ? sample->cpu : std::nullopt);
        self->tempPill->set(text, color);
    });
}

std::pair<std::string, SystemColor> RootViewController::cpuPill(std::optional<double> cpu)
{
    if (!cpu)
        return {"CPU —", SystemColor::gray};
    // The text carries no decimals, but the colour is chosen from the full value.
    return {"CPU " + NumberText::format(*cpu, 0) + " °C", UI::tempColor(*cpu)};
}

QWidget* RootViewController::makeFDABar()
{
    auto* caution = new QLabel;
    caution->setFixedSize(18, 18);
    caution->setScaledContents(true);
    const QIcon warning = view()->style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // A style may have no warning icon; the label then gets an empty pixmap and still keeps its
    // 18-pixel square, so the text does not shift.
    caution->setPixmap(warning.isNull() ? QPixmap() : warning.pixmap(36, 36));
    QWidget* text = UI::label(
        "Sem Acesso Total ao Disco: alguns resíduos (Containers, dados protegidos) podem não aparecer ou não ser "
        "removidos.",
        12, UI::Weight::regular, SystemColor::label);
    QWidget* row = UI::hstack({caution, text, UI::spacer(), UI::button("Verificar de novo", this, [this] { recheckFDA(); }),
                               UI::button("Abrir Ajustes…", this, [this] { openFDA(); })},
                              8);
    auto* bar = new TintedBox(SystemColor::yellow, 0.15);
    bar->setObjectName(QStringLiteral("fdaBar"));
    // The margins belong to a layout inside the tinted box, so the tint extends past the row to
    // the edges of the bar.
    auto* inset = new QHBoxLayout(bar);
    inset->setContentsMargins(10, 6, 10, 6);
    inset->addWidget(row);
    return bar;
}

void RootViewController::openFDA()
{
    // The notice's settings pane (Full Disk Access) exists only on macOS; a Linux desktop has nothing
    // to open for it, and handing it the macOS address would only bring up an error.
}

void RootViewController::recheckFDA()
{
    if (SystemInfo::hasFullDiskAccess()) {
        if (m_fdaBar) {
            m_stack->removeWidget(m_fdaBar);
            // This runs from a click on a button inside the bar, so deletion waits for the event
            // loop; deleting at once would destroy the button while it is still emitting its
            // signal. The pointer is cleared by hand because the bar lives on until then, and
            // fdaBar() must already report that none is shown.
            m_fdaBar->deleteLater();
            m_fdaBar = nullptr;
        }
        return;
    }
    auto alert = UI::alert("Ainda sem acesso",
                           "Adicione o Tidelark em Ajustes do Sistema › Privacidade e Segurança › Acesso Total ao "
                           "Disco. Pode ser preciso reabrir o app.",
                           UI::AlertStyle::informational, {"OK"}, view()->window());
    // The dialog blocks here until it is closed. The bar stays in place, so the check can be
    // repeated.
    alert->exec();
}
