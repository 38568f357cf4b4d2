/*
 * Lists groups of cache folders in a sortable table, keeps totals for the ticked ones and cleans
 * them on request. Showing the page starts the first scan; a scan replaces m_groups on the main
 * thread, fills the table and then queues the measurements, whose results come back group by
 * group. A clean copies the ticked groups, asks in a sheet, builds a plan on the main thread,
 * removes on the work queue and ends in a new scan that shows the report. Cells, totals and
 * sorting read m_groups, whose rows move, so late results carry the group and a generation number
 * instead of a row.
 */
#include "cleaning/CachesViewController.h"

#include "text/Localization.h"
#include "cleaning/CacheCleaner.h"
#include "cleaning/CachesModel.h"
#include "platform/Paths.h"
#include "platform/SerialQueue.h"
#include "platform/Workspace.h"
#include "removal/AppCatalog.h"
#include "ui/CheckCell.h"
#include "ui/FileIcons.h"
#include "ui/FileSize.h"
#include "ui/FileViewer.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/ReturnPage.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"
#include "ui/WhileShown.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <mutex>
#include <memory>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

using Guard = QPointer<CachesViewController>;

// The same processes running the same applications.
bool sameApps(const std::vector<RunningApps::App>& a, const std::vector<RunningApps::App>& b)
{
    // Lists of different lengths are unequal. Order counts too: the same applications listed in
    // another order are taken as a change, which costs no more than a redraw of the status column.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RunningApps::App& x, const RunningApps::App& y) {
        return x.process == y.process && x.bundleIdentifier == y.bundleIdentifier;
    });
}

// The desktop theme's names for the pictures the system groups are drawn with.
QString themeName(const std::string& symbol)
{
    if (symbol == "clock.badge.xmark")
        return QStringLiteral("edit-clear-history");
    if (symbol == "clock.arrow.circlepath")
        return QStringLiteral("document-open-recent");
    if (symbol == "photo.on.rectangle")
        return QStringLiteral("image-x-generic");
    // Also the answer for "shippingbox", the symbol that icon() falls back to.
    return QStringLiteral("package-x-generic");
}

// The alignment goes to each view, so a view keeps its own width instead of being stretched to the
// widest one.
QWidget* vstack(const std::vector<QWidget*>& views, int spacing, Qt::Alignment alignment)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views)
        layout->addWidget(v, 0, alignment);
    return box;
}

// Makes the button at that position of the alert's list the one Escape presses.
void escapeTo(QMessageBox& alert, int index)
{
    // When no button has that position, the alert keeps the Escape behaviour it already had.
    for (QAbstractButton* b : alert.buttons())
        if (b->property("alertIndex").toInt() == index)
            alert.setEscapeButton(b);
}

}  // namespace

CachesViewController::Services CachesViewController::defaultServices()
{
    Services s;
    s.scan = [] { return CacheCleaner::scan(AppCatalog::scan()); };
    s.measure = [](const std::string& path) { return CacheCleaner::measure(path); };
    s.remove = [](const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP) {
        return Remover::perform(items, terminate, allowOCLP);
    };
    s.finish = [](const std::set<CacheCleaner::AfterClean>& steps) { CacheCleaner::finish(steps); };
    // Asked every few seconds while the pane is shown, on the sampling queue, whose wake-up it shares:
    // what did not change is not read again. The main thread asks too, before a clean.
    s.runningApps = [lister = std::make_shared<RunningApps::Lister>(), mutex = std::make_shared<std::mutex>()] {
        // The poll and the main thread can ask at the same moment. Copies of this function share
        // one lister and one mutex through the shared pointers, so the lock also holds between the
        // copy taken by loadView and the one in services.
        std::lock_guard lock(*mutex);
        return lister->list();
    };
    s.appsQueue = &SerialQueue::sampling();
    s.reveal = [](const std::vector<std::string>& paths) { FileViewer::activateFileViewerSelecting(paths); };
    s.runModal = [](QMessageBox& alert) {
        alert.exec();
        return UI::clickedIndex(alert);
    };
    s.beep = [] { QApplication::beep(); };
    return s;
}

// The services are filled in here, but loadView copies the application lookup and its queue into
// the poll. A replacement for those two has to be in place before the view loads; the others are
// read when they are used.
CachesViewController::CachesViewController(QObject* parent)
    : ViewController(parent),
      services(defaultServices()),
      m_workQueue(std::make_unique<SerialQueue>("tidelark.caches", SerialQueue::Priority::UserInitiated)),
      m_sizeQueue(std::make_unique<SerialQueue>("tidelark.cachesizes", SerialQueue::Priority::Utility))
{
}

CachesViewController::~CachesViewController()
{
    // A scan, clean or measurement may still run: it ends on its own and its result finds no pane.
    SerialQueue::release(std::move(m_workQueue));
    SerialQueue::release(std::move(m_sizeQueue));
    // The menu is created without a parent, so no widget deletes it. The pointer is still null if
    // the view was never loaded, and deleting null does nothing.
    delete m_menu;
}

// Building the view

void CachesViewController::loadView()
{
    // The order matters: the header, table and footer set the member pointers that the Return
    // handler and the closing updateTotals() use.
    auto* page = new ReturnPage;
    setView(page);
    page->installEventFilter(this);
    // Launches and quits are noticed by comparing the open applications now and then, while the
    // pane is on screen, and once as it comes back on screen for what happened while it was hidden.
    new WhileShown(page, kAppsPollInterval, kAppsPollInterval * 0.25, services.appsQueue,
                   [guard = Guard(this), lookup = services.runningApps,
                    seen = std::make_shared<std::optional<std::vector<RunningApps::App>>>()]() -> std::function<void()> {
                       // This part runs on the polling queue, so it works with its own copy of the
                       // lookup and leaves the pane alone. Only the function it returns touches
                       // the pane, through the guard.
                       std::vector<RunningApps::App> now = lookup ? lookup() : std::vector<RunningApps::App> {};
                       // `seen` starts empty, so the first look is reported whatever it finds.
                       // After that an unchanged list returns an empty function and the pane is
                       // not bothered.
                       if (*seen && sameApps(**seen, now))
                           return {};
                       *seen = now;
                       return [guard, now = std::move(now)]() mutable {
                           if (guard)
                               guard->appsSeen(std::move(now));
                       };
                   });

    QWidget* header = makeHeader();
    QWidget* scroll = makeTable();
    QWidget* footer = makeFooter();
    // Return cleans, as the pane's default button would, while the clean button is on.
    page->onReturn = [button = QPointer<QPushButton>(m_cleanButton)] {
        // The button is held by a QPointer, which turns null if the button is destroyed before the
        // page.
        if (button && button->isEnabled())
            button->click();
    };

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);
    column->addWidget(header);
    // The stretch of 1 gives the table all the spare height; header and footer keep theirs.
    column->addWidget(scroll, 1);
    column->addWidget(footer);

    updateTotals();
}

// The title, the total with its status line, and the scan button with the pane's promises.
QWidget* CachesViewController::makeHeader()
{
    Label* title = UI::label("Caches de apps", 13, UI::Weight::semibold, SystemColor::secondaryLabel);
    // The dash stays until updateTotals() gets a text for this label.
    m_bigLabel = new Label(QStringLiteral("—"));
    m_bigLabel->setObjectName(QStringLiteral("bigLabel"));
    m_bigLabel->setFont(UI::font(44, UI::Weight::semibold));
    m_spinner = new Spinner;
    m_spinner->hide();
    m_summary = UI::label("Analise para ver quanto espaço os caches ocupam.", 12, UI::Weight::regular,
                          SystemColor::secondaryLabel);
    m_summary->setObjectName(QStringLiteral("summary"));
    QWidget* status = UI::hstack({m_spinner, m_summary}, 6);
    QWidget* left = vstack({title, m_bigLabel, status}, 4, Qt::AlignLeft);

    m_scanButton = UI::button("Analisar de novo", this, [this] { scanClicked(); });
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    if (auto icon = UI::symbol(QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")))
        m_scanButton->setIcon(*icon);
    std::vector<QWidget*> right = {m_scanButton};
    for (const char* note : {"Só arquivos temporários que cada app recria sozinho.",
                             "Senhas, favoritos e histórico nunca são tocados.",
                             "Cookies só com sua autorização. Tudo vai para o Lixo."})
        right.push_back(UI::label(note, 11, UI::Weight::regular, SystemColor::tertiaryLabel));
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(left, 0, Qt::AlignTop);
    headerRow->addWidget(UI::spacer(), 1);
    headerRow->addWidget(vstack(right, 4, Qt::AlignRight), 0, Qt::AlignTop);
    return header;
}

// The groups' table with its sort order, double click and context menu; answers its scroll view.
QWidget* CachesViewController::makeTable()
{
    // The order of these columns is part of a contract: the model's text function below goes by
    // position (1 app, 2 category, 3 status, 5 size), while cell() and the reloads go by
    // identifier. Moving a column means changing the positions below.
    auto [scroll, table] = UI::makeTable({{QStringLiteral("check"), "", 28},
                                          {QStringLiteral("app"), "App", 360},
                                          {QStringLiteral("category"), "Tipo", 130},
                                          {QStringLiteral("status"), "Situação", 140},
                                          {QStringLiteral("cookies"), "Cookies", 80},
                                          {QStringLiteral("size"), "Tamanho", 90}},
                                         40);
    m_table = table;
    m_table->setObjectName(QStringLiteral("table"));
    // The row count and texts are read from m_groups on demand, so code that replaces or reorders
    // m_groups has to call m_model->reload() afterwards.
    m_model = new ListModel(
        *m_table, [this] { return static_cast<int>(m_groups.size()); },
        [this](int row, int column) -> QString {
            const CacheGroup& g = *m_groups[static_cast<size_t>(row)];
            switch (column) {
            case 1: return qs(L(g.name));
            case 2: return qs(L(g.category));
            case 3: return qs(CachesModel::statusText(isRunning(g)));
            case 5: return qs(CachesModel::sizeText(g));
            // Columns 0 and 4 hold check boxes and have no text of their own.
            default: return {};
            }
        },
        this);
    m_table->setModel(m_model);
    m_table->setColumnResizing(TableView::ColumnResizing::uniform);
    m_table->setColumnResizable(QStringLiteral("check"), false);
    m_table->setSortPrototype(QStringLiteral("app"), {QStringLiteral("name"), true});
    // A first sort by size puts the largest on top, while names start in ascending order.
    m_table->setSortPrototype(QStringLiteral("size"), {QStringLiteral("size"), false});
    // Set before the signal is connected below, so this initial order does not trigger resort()
    // while the pane is still being built.
    m_table->setSortDescriptors({{QStringLiteral("size"), false}});
    m_table->setCellProvider([this](TableView&, const QString& column, int row) { return cell(column, row); });
    connect(m_table, &TableView::sortDescriptorsChanged, this, [this] { resort(); });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // The row is set only for the length of the call. actionRow() prefers it to the selection,
        // and the reset to -1 hands the footer's buttons back to the selected row.
        m_clickedRow = index.row();
        revealClicked();
        m_clickedRow = -1;
    });
    m_menu = new QMenu;
    m_menu->addAction(qs(L("Revelar no Finder")), this, [this] { revealClicked(); });
    m_menu->addAction(qs(L("Ver pastas incluídas")), this, [this] { showFolders(); });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A click below the last row gives an invalid index, whose row is -1, so the menu's
        // actions then fall back to the selected row.
        m_clickedRow = m_table->indexAt(pos).row();
        // exec() returns only when the menu has closed, and the chosen action runs inside it. The
        // clicked row therefore has to be reset after this call, not before.
        m_menu->exec(m_table->viewport()->mapToGlobal(pos));
        m_clickedRow = -1;
    });
    return scroll;
}

// The selection buttons, the ticked total and the clean button.
QWidget* CachesViewController::makeFooter()
{
    QPushButton* all = UI::button("Selecionar tudo", this, [this] { selectAllClicked(); });
    QPushButton* none = UI::button("Nenhum", this, [this] { selectNoneClicked(); });
    QPushButton* folders = UI::button("Ver pastas…", this, [this] { showFolders(); });
    m_totalLabel = UI::label("", 12, UI::Weight::medium, SystemColor::label);
    m_totalLabel->setObjectName(QStringLiteral("totalLabel"));
    m_cleanButton = UI::button("Limpar caches", this, [this] { cleanClicked(); });
    m_cleanButton->setObjectName(QStringLiteral("cleanButton"));
    UI::setBezelColor(m_cleanButton, SystemColor::red);
    return UI::hstack({all, none, folders, UI::spacer(), m_totalLabel, m_cleanButton}, 8);
}

bool CachesViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed and still goes to the base class. Show arrives each time the page
    // comes back, which is why viewDidAppear() checks whether a scan was already started.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Show)
        viewDidAppear();
    return ViewController::eventFilter(watched, event);
}

void CachesViewController::viewDidAppear()
{
    // scan() sets this flag itself, and only once it is past its own early return.
    if (!m_scannedOnce)
        scan({});
}

// Cells

QIcon CachesViewController::icon(const CacheGroup& group)
{
    // Cached by the group's address, which is valid only while that group lives. scan() empties
    // the cache before it replaces the groups, as a new group could be given an old address.
    const auto known = m_icons.find(&group);
    if (known != m_icons.end())
        return known->second;
    static ApplicationLookup lookup;
    QIcon made;
    // The first identifier that leads to an installed application supplies the picture; the rest
    // are not looked up.
    for (const std::string& id : group.bundleIDs) {
        if (const auto url = lookup.urlForApplication(id)) {
            made = FileIcons::icon(*url);
            break;
        }
    }
    // Each later source is tried only while there is no picture yet: the group's symbol, then the
    // box symbol, then the icon of the user's caches folder.
    if (made.isNull() && group.symbol)
        if (auto symbol = UI::symbol(qs(*group.symbol), themeName(*group.symbol)))
            made = *symbol;
    if (made.isNull())
        if (auto symbol = UI::symbol(QStringLiteral("shippingbox"), themeName("shippingbox")))
            made = *symbol;
    if (made.isNull())
        made = FileIcons::icon(Paths::home() + "/Library/Caches");
    // Without an icon theme (or that folder) the style's own folder picture still marks the row.
    if (made.isNull() || made.pixmap(26, 26).isNull())
        made = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    m_icons[&group] = made;
    return made;
}

// Answers from the last look at the open applications. Call refreshRunning() first where the
// answer must be current, as cleanClicked() does.
bool CachesViewController::isRunning(const CacheGroup& group) const { return group.isRunning(m_running); }

QWidget* CachesViewController::cell(const QString& column, int row)
{
    if (row < 0 || row >= static_cast<int>(m_groups.size()))
        return nullptr;
    // The cell is filled from the group on each call, so a recycled cell must have each of its
    // changing parts set again below.
    const CacheGroup& g = *m_groups[static_cast<size_t>(row)];
    if (column == QLatin1String("check")) {
        auto* c = m_table->reuse<CheckCell>(QStringLiteral("c.check"), [this] {
            auto* made = new CheckCell;
            QCheckBox* box = made->box;
            // Connected once, when the cell is made. The signal is clicked, not toggled:
            // setChecked() below does not emit clicked, so filling a cell never counts as the user
            // ticking it.
            connect(box, &QCheckBox::clicked, this, [this, box] { toggle(box); });
            return made;
        });
        // A recycled box moves between rows, so the row travels as a property that toggle() reads
        // at the click.
        c->box->setProperty("tag", row);
        c->box->setChecked(g.selected);
        return c;
    }
    if (column == QLatin1String("app")) {
        auto* c = m_table->reuse<IconTextCell>(QStringLiteral("c.app"), [] { return new IconTextCell(26); });
        c->icon->setPixmap(icon(g).pixmap(52, 52));
        c->title->setText(qs(L(g.name)));
        c->subtitle->setText(qs(CachesModel::subtitle(g)));
        c->setToolTip(qs(CachesModel::appToolTip(g)));
        return c;
    }
    if (column == QLatin1String("category")) {
        auto* c = m_table->reuse<TextCell>(QStringLiteral("c.cat"), [] { return new TextCell(Qt::AlignLeft, true); });
        c->label->setText(qs(L(g.category)));
        return c;
    }
    if (column == QLatin1String("status")) {
        auto* c = m_table->reuse<TextCell>(QStringLiteral("c.status"), [] { return new TextCell(Qt::AlignLeft, false); });
        // Asked once, so that text, colour and tooltip of the same cell cannot disagree.
        const bool open = isRunning(g);
        c->label->setText(qs(CachesModel::statusText(open)));
        c->label->setTextColor(open ? SystemColor::orange : SystemColor::secondaryLabel);
        c->setToolTip(qs(CachesModel::statusToolTip(open)));
        return c;
    }
    if (column == QLatin1String("cookies")) {
        // This column shows two kinds of cell, a plain dash or a check box. They have separate
        // reuse names because a recycled cell must be of the requested type.
        if (!g.hasCookies()) {
            auto* c = m_table->reuse<TextCell>(QStringLiteral("c.nocookie"),
                                                [] { return new TextCell(Qt::AlignCenter, true); });
            c->label->setText(QStringLiteral("—"));
            c->setToolTip(qs(L("Este app não guarda cookies de navegação.")));
            return c;
        }
        auto* c = m_table->reuse<CheckCell>(QStringLiteral("c.cookies"), [this] {
            auto* made = new CheckCell;
            QCheckBox* box = made->box;
            connect(box, &QCheckBox::clicked, this, [this, box] { toggleCookies(box); });
            return made;
        });
        c->box->setProperty("tag", row);
        c->box->setChecked(g.includeCookies);
        c->setToolTip(qs(CachesModel::cookieToolTip(g)));
        return c;
    }
    // Reached for the size column, the one not handled above. The font is set once in the factory,
    // as it is the same for each row.
    auto* c = m_table->reuse<TextCell>(QStringLiteral("c.size"), [] {
        auto* made = new TextCell(Qt::AlignRight, false);
        made->label->setFont(UI::font(12, UI::Weight::medium));
        return made;
    });
    c->label->setText(qs(CachesModel::sizeText(g)));
    return c;
}

void CachesViewController::reloadRow(int row)
{
    // Callers may pass rowOf()'s -1 for a group that has left the list; nothing is redrawn then.
    if (row < 0 || row >= static_cast<int>(m_groups.size()))
        return;
    for (int column = 0; column < static_cast<int>(m_table->columns().size()); ++column)
        m_table->reloadCell(row, column);
}

void CachesViewController::reloadSizeCell(int row) { m_table->reloadCell(row, m_table->columnIndex(QStringLiteral("size"))); }

int CachesViewController::rowOf(const CacheGroupRef& group) const
{
    // Looks for the group itself, so a group kept from an earlier scan is not found even if the
    // new scan lists the same application. The row is good only until the next sort.
    const auto it = std::find(m_groups.begin(), m_groups.end(), group);
    return it == m_groups.end() ? -1 : static_cast<int>(it - m_groups.begin());
}

// Totals and busy state

void CachesViewController::updateTotals()
{
    // Null until makeFooter() has run. The footer is built last, so once this label exists the
    // header's labels do too.
    if (!m_totalLabel)
        return;
    const CachesModel::Totals t = CachesModel::totals(m_groups, m_busy, m_scannedOnce);
    // An unset text leaves the label as it is.
    if (t.bigLabel)
        m_bigLabel->setText(qs(*t.bigLabel));
    if (t.summary)
        m_summary->setText(qs(*t.summary));
    m_totalLabel->setText(qs(t.totalLabel));
    m_cleanButton->setEnabled(t.cleanEnabled);
}

void CachesViewController::setBusy(bool busy, const std::string& text)
{
    // Set before the totals are worked out, since updateTotals() passes this flag on. Callers
    // therefore call setBusy() first and updateTotals() second.
    m_busy = busy;
    if (busy) {
        m_spinner->show();
        m_spinner->startAnimation();
        m_scanButton->setEnabled(false);
        // Without a text the summary keeps its present wording. The clean button is not handled
        // here: updateTotals() or clean() sets it.
        if (!text.empty())
            m_summary->setText(qs(text));
    } else {
        m_spinner->stopAnimation();
        m_spinner->hide();
        m_scanButton->setEnabled(true);
    }
}

// Scan and sizes

void CachesViewController::scanClicked() { scan({}); }

void CachesViewController::scan(std::function<void()> completion)
{
    // A call made while busy is dropped, not queued, and its completion is never called. clean()
    // has to end its own busy state before it rescans.
    if (m_busy || !isViewLoaded())
        return;
    m_scannedOnce = true;
    setBusy(true, L("Procurando caches…"));
    updateTotals();
    // Each scan gets the next number, and its results are used only while that number is current.
    // If scan 2 starts while sizes of scan 1 are still arriving, those carry 1, differ from 2 and
    // are ignored.
    const int g = ++m_generation;
    m_workQueue->async([guard = Guard(this), g, scanner = services.scan, completion = std::move(completion)] {
        std::vector<CacheGroupRef> found = scanner();
        runOnMain(guard, [g, found = std::move(found), completion](CachesViewController& self) {
            if (self.m_generation != g)
                return;
            // The keys point to the groups about to be replaced, so the icons have to go with
            // them.
            self.m_icons.clear();
            // Before the reload, so that the status cells are drawn from a current list of
            // applications.
            self.refreshRunning();
            const auto& d = self.m_table->sortDescriptors();
            // The table's current order is applied to the new groups, so a rescan keeps the
            // sorting the user chose. With no sort descriptor, sorted() gets no key.
            self.m_groups = CachesModel::sorted(
                found, d.empty() ? std::nullopt
                                 : std::optional<CachesModel::Sort>({d.front().key.toStdString(), d.front().ascending}));
            self.m_model->reload();
            self.setBusy(false);
            self.updateTotals();
            // Started after m_groups is in place, because the jobs are built from it. The same
            // number ties the sizes to this scan.
            self.computeSizes(g);
            // The table is filled by now, but its sizes may still be on their way.
            if (completion)
                completion();
        });
    });
}

void CachesViewController::computeSizes(int g)
{
    // The paths are copied here, on the main thread: the size queue never reads a group.
    struct Job {
        CacheGroupRef group;
        std::vector<std::string> items;
        std::vector<std::string> cookies;
    };
    std::vector<Job> jobs;
    // Jobs follow the table's order at this moment, so the upper rows get their sizes first.
    for (const CacheGroupRef& group : m_groups) {
        Job job {group, {}, {}};
        for (const auto& item : group->items)
            job.items.push_back(item->path);
        for (const auto& item : group->cookieItems)
            job.cookies.push_back(item->path);
        jobs.push_back(std::move(job));
    }
    // A measurement overtaken by a new scan still runs to its end, and the new one waits behind it
    // on this queue. Its results are dropped by the generation check.
    m_sizeQueue->async([guard = Guard(this), g, jobs = std::move(jobs), measure = services.measure] {
        for (const Job& job : jobs) {
            std::vector<int64_t> items, cookies;
            // Sizes are collected in the order of the paths. They carry no path with them, so
            // position is the only link between a size and its item when setSizes() receives them.
            for (const auto& path : job.items)
                items.push_back(measure(path));
            for (const auto& path : job.cookies)
                cookies.push_back(measure(path));
            // Posted once per group, not once at the end, so rows fill in while later groups are
            // still being measured.
            runOnMain(guard, [g, group = job.group, items, cookies](CachesViewController& self) {
                if (self.m_generation != g)
                    return;
                CachesModel::setSizes(*group, items, cookies);
                // Looked up on arrival: the table may have been sorted again since the job was
                // made.
                const int row = self.rowOf(group);
                if (row >= 0) {
                    self.reloadSizeCell(row);
                    // The cookie box's tooltip names the cookie size.
                    self.m_table->reloadCell(row, self.m_table->columnIndex(QStringLiteral("cookies")));
                }
                self.updateTotals();
                self.scheduleResort();
            });
        }
    });
}

void CachesViewController::scheduleResort()
{
    const auto& d = m_table->sortDescriptors();
    // Arriving sizes can change the order only when the table is sorted by size, and one waiting
    // timer is enough. With the default delay, sizes at 0, 100 and 300 ms share one sort at 400
    // ms; a size at 450 ms starts the next wait, up to 850 ms.
    if (m_resortPending || d.empty() || d.front().key != QLatin1String("size"))
        return;
    m_resortPending = true;
    // Passing `this` as context cancels the timer if the controller is destroyed first.
    QTimer::singleShot(resortDelay, this, [this] {
        // Cleared before sorting and checked nowhere else, so a size that arrives later can start
        // a new wait. If the user changed the sort key meanwhile, resort() simply uses the new
        // one.
        m_resortPending = false;
        resort();
    });
}

void CachesViewController::resort()
{
    CacheGroupRef remembered;
    const int row = selectedRow();
    // The group is remembered, not its row. If it was selected in row 0 and sorting moves it to
    // row 3, row 3 is selected afterwards.
    if (row >= 0 && row < static_cast<int>(m_groups.size()))
        remembered = m_groups[static_cast<size_t>(row)];
    const auto& d = m_table->sortDescriptors();
    m_groups = CachesModel::sorted(
        m_groups, d.empty() ? std::nullopt
                            : std::optional<CachesModel::Sort>({d.front().key.toStdString(), d.front().ascending}));
    m_model->reload();
    const int now = remembered ? rowOf(remembered) : -1;
    if (now >= 0) {
        const QModelIndex index = m_model->index(now, 0);
        // The index names one cell; the Rows flag widens the selection to the whole row, which
        // selectedRows() needs to find it.
        m_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the keyboard position along without changing the selection just made.
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

// Check marks and cookie consent

void CachesViewController::toggle(QAbstractButton* box)
{
    bool ok = false;
    const int row = box->property("tag").toInt(&ok);
    // A box without a tag, or with a row the list no longer has, changes nothing.
    if (!ok || row < 0 || row >= static_cast<int>(m_groups.size()))
        return;
    // The mark is stored in the group, so it survives sorting and the recycling of cells.
    m_groups[static_cast<size_t>(row)]->selected = box->isChecked();
    updateTotals();
}

void CachesViewController::selectAllClicked()
{
    // Ticks the groups only. Cookies stay as they were, since their consent is given one group at
    // a time in toggleCookies().
    for (const auto& g : m_groups)
        g->selected = true;
    m_model->refreshAll();
    updateTotals();
}

void CachesViewController::selectNoneClicked()
{
    // Cookie consent is kept: ticking a group again later brings it back with the same cookie
    // setting.
    for (const auto& g : m_groups)
        g->selected = false;
    m_model->refreshAll();
    updateTotals();
}

void CachesViewController::toggleCookies(QAbstractButton* box)
{
    bool ok = false;
    const int row = box->property("tag").toInt(&ok);
    if (!ok || row < 0 || row >= static_cast<int>(m_groups.size()))
        return;
    const CacheGroupRef group = m_groups[static_cast<size_t>(row)];
    if (!hasWindow()) {
        // With no window there is nowhere to ask, so the box goes back to what the group says.
        box->setChecked(group->includeCookies);
        return;
    }
    // The box has already flipped when the click arrives, so unchecked here means the consent is
    // being withdrawn. That needs no question.
    if (!box->isChecked()) {
        group->includeCookies = false;
        reloadRow(row);
        updateTotals();
        return;
    }
    // Shown unticked until the answer comes, so a cancelled sheet leaves nothing to undo.
    // setChecked() does not emit clicked and cannot start this method again.
    box->setChecked(false);
    const CachesModel::Confirmation ask = CachesModel::cookieConsent(*group);
    // The answer goes to the group whose box was clicked, wherever its row is by then.
    auto alert = UI::alert(ask.title, ask.message, UI::AlertStyle::critical, ask.buttons);
    escapeTo(*alert, 0);  // Escape cancels; it never grants the consent
    UI::beginSheet(std::move(alert), view()->window(), [guard = Guard(this), group](int response) {
        // Responses are button positions: 1 grants, and anything else leaves the group unchanged.
        if (response != 1 || !guard || !guard->isViewLoaded())
            return;
        group->includeCookies = true;
        // Only ticked groups are cleaned, so consent to the cookies ticks the group as well.
        group->selected = true;
        // If a scan has replaced the groups meanwhile, rowOf() gives -1 and reloadRow() does
        // nothing.
        guard->reloadRow(guard->rowOf(group));
        guard->updateTotals();
    });
}

// Reveal and folder list

int CachesViewController::selectedRow() const
{
    // Covers calls made before the table has been built or given its model.
    if (!m_table || !m_table->selectionModel())
        return -1;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

int CachesViewController::actionRow() const { return m_clickedRow >= 0 ? m_clickedRow : selectedRow(); }

void CachesViewController::revealClicked()
{
    const int row = actionRow();
    if (row < 0 || row >= static_cast<int>(m_groups.size()))
        return;
    std::vector<std::string> paths;
    // Folders may have disappeared since the scan, so only existing ones are passed on. If none is
    // left, nothing opens.
    for (const auto& item : m_groups[static_cast<size_t>(row)]->items)
        if (pathExists(item->path))
            paths.push_back(item->path);
    if (!paths.empty() && services.reveal)
        services.reveal(paths);
}

void CachesViewController::showFolders()
{
    const int row = actionRow();
    // Three outcomes: a usable row in a window gets a sheet with its folders, an empty table
    // beeps, and otherwise an alert asks for a selection. A usable row without a window falls
    // through to the later two.
    if (row >= 0 && row < static_cast<int>(m_groups.size()) && hasWindow()) {
        const CacheGroup& g = *m_groups[static_cast<size_t>(row)];
        UI::beginSheet(UI::alert(L(g.name), CachesModel::folderList(g, Paths::home())), view()->window());
        return;
    }
    if (m_groups.empty()) {
        if (services.beep)
            services.beep();
        return;
    }
    auto alert = UI::alert("Selecione um app", "Clique em uma linha para ver as pastas incluídas.");
    if (services.runModal)
        services.runModal(*alert);
}

// Open applications

void CachesViewController::refreshRunning()
{
    // Without the service the previous list stays in force instead of being emptied.
    if (services.runningApps)
        m_running = services.runningApps();
}

void CachesViewController::appsSeen(std::vector<RunningApps::App> running)
{
    // Compared before the move below, which overwrites the old list.
    const bool changed = !sameApps(m_running, running);
    m_running = std::move(running);
    if (changed)
        appsChanged();
}

void CachesViewController::appsChanged()
{
    if (m_groups.empty() || !m_table)
        return;
    // Only the status cells are redrawn. Order, ticks and totals stay untouched, so the selection
    // is not disturbed.
    const int column = m_table->columnIndex(QStringLiteral("status"));
    for (int row = 0; row < static_cast<int>(m_groups.size()); ++row)
        m_table->reloadCell(row, column);
}

// Clean

void CachesViewController::cleanClicked()
{
    if (m_busy || !hasWindow())
        return;
    // Copied before the sheet opens: the clean covers the groups named in the question, even if
    // ticks change while it is up.
    std::vector<CacheGroupRef> ticked;
    for (const auto& g : m_groups)
        if (g->selected)
            ticked.push_back(g);
    if (ticked.empty())
        return;
    // Looked up now instead of relying on the last poll, because the list of open groups decides
    // which question is asked.
    refreshRunning();
    std::vector<CacheGroupRef> open;
    for (const auto& g : ticked)
        if (isRunning(*g))
            open.push_back(g);
    const CachesModel::Confirmation ask = CachesModel::confirmation(ticked, open);
    auto alert = UI::alert(ask.title, ask.message, UI::AlertStyle::warning, ask.buttons);
    if (ask.anyOpen)
        escapeTo(*alert, 2);  // Escape cancels: it is never the button that quits applications
    UI::beginSheet(std::move(alert), view()->window(),
                   [guard = Guard(this), ticked, open, anyOpen = ask.anyOpen](int response) {
                       if (!guard || !guard->isViewLoaded())
                           return;
                       CachesViewController& self = *guard;
                       // The meaning of a response depends on which question was asked. With
                       // nothing open, 0 cleans and anything else cancels. With applications open,
                       // 0 cleans only the closed groups, 1 quits the open ones and cleans all,
                       // and 2 cancels. For three ticked groups with one open, 0 cleans two and 1
                       // cleans three.
                       if (!anyOpen) {
                           if (response == 0)
                               self.clean(ticked, {});
                           return;
                       }
                       if (response == 1) {
                           self.clean(ticked, open);
                       } else if (response == 0) {
                           // Asked again: an application quit while the sheet was up is cleaned too.
                           self.refreshRunning();
                           std::vector<CacheGroupRef> closed;
                           for (const auto& g : ticked)
                               if (!self.isRunning(*g))
                                   closed.push_back(g);
                           // Each ticked group is still in use, so there is nothing to clean; the
                           // beep tells the user that the click was received.
                           if (closed.empty()) {
                               if (self.services.beep)
                                   self.services.beep();
                           } else {
                               self.clean(closed, {});
                           }
                       }
                   });
}

void CachesViewController::clean(const std::vector<CacheGroupRef>& groups, const std::vector<CacheGroupRef>& quitting)
{
    if (!hasWindow())
        return;
    // The window is needed again after the removal and the rescan, by which time it may be gone;
    // the QPointer is null then.
    QPointer<QWidget> window = view()->window();
    setBusy(true, quitting.empty() ? L("Limpando caches…") : L("Encerrando apps e limpando caches…"));
    // setBusy() leaves this button alone, so it is switched off here. The rescan's updateTotals()
    // decides its state again.
    m_cleanButton->setEnabled(false);
    refreshRunning();
    // The plan is made on the main thread, where groups may be read. The work queue then gets the
    // finished plan and not the groups.
    const CachesModel::Plan plan = CachesModel::plan(
        groups, quitting,
        [this](const CacheGroup& g) {
            std::vector<std::string> ids;
            // Applications are named for quitting by bundle identifier, so a process without one
            // is left out. Of two processes with one identifier between them, the list holds one
            // entry.
            for (const auto& app : g.runningApps(m_running))
                if (app.bundleIdentifier)
                    ids.push_back(*app.bundleIdentifier);
            return ids;
        },
        [](const std::string& path) { return pathExists(path); });
    m_workQueue->async([guard = Guard(this), plan, window, remove = services.remove, finish = services.finish] {
        // Checked here, just before the move: a folder the scan went through may have become a link since.
        const RemovalResult result = remove(CacheCleaner::unchanged(plan.items, plan.ways), plan.terminate, false);
        // After the removal and on the same queue, so these steps find the folders already dealt
        // with and are done before the pane hears of the result.
        if (finish)
            finish(plan.afterClean);
        runOnMain(guard, [result, window, cookies = plan.cookies](CachesViewController& self) {
            // Has to come before the rescan, because scan() returns at once while busy and the
            // report in its completion would be lost.
            self.setBusy(false);
            // The report waits for the rescan, so the table behind the sheet already shows what is
            // left. A window closed or hidden meanwhile gets no sheet.
            self.scan([result, window, cookies] {
                if (window && window->isVisible())
                    UI::beginSheet(UI::alert("Limpeza concluída", CachesModel::report(result, cookies)), window);
            });
        });
    });
}
