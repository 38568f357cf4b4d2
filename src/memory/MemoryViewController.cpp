/*
 * Builds the memory tab and keeps it current. Readings come from the shared monitor and go to
 * update(), which redraws the header, usage bar and graph. Rows come either from a timed look or
 * from refreshList(), both reading through ListState under its lock, and meet in listed() and
 * apply() on the main thread. Quitting and purging ask in a sheet first, act in its callback, and
 * refresh the list after a delay. Work that may outlive the tab holds it by a guarded pointer and
 * checks that before touching it.
 */
#include "memory/MemoryViewController.h"

#include "text/Localization.h"
#include "memory/DotView.h"
#include "memory/FormatMemory.h"
#include "memory/MemoryColors.h"
#include "memory/MemoryMonitor.h"
#include "memory/MemoryTabModel.h"
#include "memory/ProcessMemory.h"
#include "memory/RamPurge.h"
#include "memory/ShareBarCell.h"
#include "memory/UsageBarView.h"
#include "platform/Settings.h"
#include "ui/FileIcons.h"
#include "ui/FileViewer.h"
#include "ui/GraphView.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/PillView.h"
#include "ui/SizeFence.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"
#include "ui/WhileShown.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// What a look at the list found, as far as the tab shows it or acts on it: the rows' texts and the
// processes a quit would reach.
struct ListLook {
    bool byApp = true;
    // Part of the comparison because the share texts and bar steps are computed against it.
    uint64_t total = 0;
    // Counts the lists refreshList() has drawn. Say the timed look last found A, then a refresh
    // drew B, and the next look finds A again: without this number A would equal the last look and
    // the tab would go on showing B.
    int mainListings = 0;
    std::string status;
    std::vector<MemoryTabModel::RowLook> looks;
    // Compared too, since a process can be replaced by another while the row's texts stay the
    // same, and a quit must act on the current ones.
    std::vector<std::vector<RunningApps::ProcessID>> processes;

    bool operator==(const ListLook&) const = default;
};

using Guard = QPointer<MemoryViewController>;

// Stores 0 for the list by application and 1 for the list by process.
constexpr const char* kGroupModeKey = "memoryGroupMode";

// A sheet is already showing on the window (a second one would stack on it).
bool hasSheet(QWidget* window)
{
    // Boxes that exist but are hidden do not count, so visibility is checked for each.
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            return true;
    return false;
}

}  // namespace

MemoryViewController::Services MemoryViewController::defaultServices()
{
    Services s;
    // One sampler per tab, used by one read of the list at a time: each refresh reads of a process it
    // has seen before only what changes.
    auto sampler = std::make_shared<ProcessMemory::Sampler>();
    // The sampler is captured by shared pointer, so copies of this function given to the work
    // queue and to the timed look use the same one. ListState::read() holds its lock while calling
    // it, which keeps those uses apart.
    s.consumers = [sampler](bool byApp) { return ProcessMemory::consumers(*sampler, byApp); };
    s.readSnapshot = [] { return MemorySnapshot::read(); };
    s.purge = [](std::function<void(bool, std::optional<std::string>)> completion) { RamPurge::run(std::move(completion)); };
    s.reveal = [](const std::string& path) { FileViewer::activateFileViewerSelecting({path}); };
    return s;
}

MemoryViewController::MemoryViewController(QObject* parent)
    : ViewController(parent),
      services(defaultServices()),
      m_workQueue(std::make_unique<SerialQueue>("tidelark.memory", SerialQueue::Priority::Utility))
{
}

MemoryViewController::~MemoryViewController()
{
    // A timed look still reading is waited for (it reads what the tab's services reach); a later one
    // finds the tab gone.
    {
        // The lock waits for a read in progress. The state itself is shared with the queued work,
        // so that work can still look at the flag after the tab has been destroyed.
        std::lock_guard lock(m_listState->looking);
        m_listState->gone = true;
    }
    // The request is registered under this address, so it is withdrawn before the address can
    // belong to another object.
    MemoryMonitor::shared().wantEverySample(this, false);
    // A reading still running ends on its own; its rows find no tab and are dropped.
    SerialQueue::release(std::move(m_workQueue));
    // The menu was created without a parent, so Qt does not delete it along with the view.
    delete m_menu;
}

// Building the view

QWidget* MemoryViewController::makeHeader()
{
    // The dash is no text to translate.
    m_bigLabel = UI::label("", 44, UI::Weight::semibold);
    m_bigLabel->setText(QStringLiteral("—"));
    // Stays until update() sets the first header.
    m_pressurePill = new PillView("Lendo…", SystemColor::gray);
    m_detailLabel = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    m_adviceLabel = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    m_swapLabel = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);

    QWidget* left = UI::vstack({UI::label("Memória em uso", 13, UI::Weight::semibold, SystemColor::secondaryLabel),
                                UI::hstack({UI::fenced(m_bigLabel), m_pressurePill}, 14), UI::fenced(m_detailLabel),
                                UI::fenced(m_adviceLabel)},
                               4);
    auto* right = new QWidget;
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(4);
    m_swapLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget* w : std::initializer_list<QWidget*> {
             UI::fenced(m_swapLabel),
             UI::label("Em uso = apps + fixa + comprimida (mesmo cálculo do Monitor de Atividade).", 11,
                       UI::Weight::regular, SystemColor::tertiaryLabel),
             UI::label("Arquivos em cache não contam: o macOS os libera sozinho.", 11, UI::Weight::regular,
                       SystemColor::tertiaryLabel)}) {
        // An item that is not itself a QLabel is passed over here; the swap label had its own
        // alignment set above for that reason.
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rightColumn->addWidget(w, 0, Qt::AlignRight);
    }
    auto* headerRow = new QWidget;
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(left, 0, Qt::AlignTop);
    headerLayout->addWidget(UI::spacer());
    headerLayout->addWidget(right, 0, Qt::AlignTop);
    return headerRow;
}

QWidget* MemoryViewController::makeLegend()
{
    std::vector<QWidget*> legendItems;
    for (const MemoryTabModel::Segment& segment : MemoryTabModel::segments()) {
        auto* dot = new DotView(memorySystemColor(segment.colorName));
        Label* name = UI::label(segment.title, 11, UI::Weight::regular, SystemColor::secondaryLabel);
        Label* value = UI::label("", 12, UI::Weight::semibold, SystemColor::label);
        value->setText(QStringLiteral("—"));
        // Collected in the order of segments(), because update() pairs these labels with
        // Header::legendValues by index.
        m_legendValues.push_back(value);
        QWidget* item = UI::hstack({dot, UI::vstack({name, UI::fenced(value)}, 0)}, 6);
        item->setToolTip(qs(L(segment.help)));
        legendItems.push_back(item);
    }
    legendItems.push_back(UI::spacer());
    return UI::hstack(legendItems, 18);
}

GraphView* MemoryViewController::makeGraph()
{
    auto* graph = new GraphView;
    // The same length as the monitor's record, so a full history fits: 150 readings at 2 s are
    // five minutes.
    graph->setCapacity(MemoryMonitor::historyCapacity);
    graph->setUnit(QStringLiteral("%"));
    graph->setFixedRange(std::make_pair(0.0, 100.0));
    // The graph holds percentages while memoryColorName() takes a fraction: 72 becomes 0.72 and is
    // drawn yellow.
    graph->setColorFor([](double value) { return memorySystemColor(MemoryTabModel::memoryColorName(value / 100)); });
    graph->setFixedHeight(120);
    return graph;
}

QWidget* MemoryViewController::makeListHeader(QWidget* root)
{
    // Two segments, one chosen: by application, by process.
    auto* modeControl = new QWidget;
    auto* modeRow = new QHBoxLayout(modeControl);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    m_modeControl = new QButtonGroup(modeControl);
    m_modeControl->setExclusive(true);
    int segmentIndex = 0;
    for (const char* title : {"Por app", "Por processo"}) {
        // Given no handler of its own: the button group reports the click, with the segment's
        // number as its id.
        QPushButton* segment = UI::button(title, nullptr, {});
        segment->setCheckable(true);
        m_modeControl->addButton(segment, segmentIndex++);
        modeRow->addWidget(segment);
    }
    // A missing setting counts as 0, and on the next line every value other than 1 selects the
    // list by application.
    const int stored = static_cast<int>(Settings::standard().integer(kGroupModeKey).value_or(0));
    m_modeControl->button(stored == 1 ? 1 : 0)->setChecked(true);
    // Reacts to clicks only. The setChecked above must not reach modeChanged(), which reloads a
    // model that makeTable() has yet to create.
    connect(m_modeControl, &QButtonGroup::idClicked, this, [this] { modeChanged(); });

    m_listStatus = UI::label("", 11, UI::Weight::regular, SystemColor::tertiaryLabel);

    m_quitButton = UI::button("Encerrar app…", this, [this] { quitClicked(); });
    m_quitButton->setToolTip(qs(L("Escolha um app na lista e clique aqui para fechá-lo e liberar a memória dele.")));
    m_freeButton = UI::button("Liberar RAM", this, [this] { freeClicked(); });
    m_freeButton->setToolTip(qs(L("Esvazia a memória de arquivos em cache. Nenhum app é fechado.")));
    UI::setBezelColor(m_freeButton, SystemColor::blue);
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), root);
    // Limits the key to moments when the focus is inside this tab, so Return elsewhere in the
    // window does not start a purge.
    returnKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(returnKey, &QShortcut::activated, this, [this] {
        // The shortcut does not go through the button, so the disabled state during a purge has to
        // be checked here.
        if (m_freeButton->isEnabled())
            freeClicked();
    });
    for (QPushButton* b : {m_quitButton, m_freeButton}) {
        b->setFont(UI::font(13, UI::Weight::medium));
        b->setMinimumHeight(28);
    }
    if (const auto icon = UI::symbol(QStringLiteral("memorychip")))
        m_freeButton->setIcon(*icon);
    if (const auto icon = UI::symbol(QStringLiteral("xmark.circle")))
        m_quitButton->setIcon(*icon);

    return UI::hstack({UI::label("Maiores consumidores", 13, UI::Weight::semibold, SystemColor::label), modeControl,
                       UI::fenced(m_listStatus), UI::spacer(), m_quitButton, m_freeButton},
                      10);
}

QWidget* MemoryViewController::makeTable()
{
    // Positions 0, 1 and 2 are the column numbers changedCells() returns, and the identifiers are
    // those cell() compares with. Reordering the columns means changing all three places.
    auto [scroll, table] = UI::makeTable({{QStringLiteral("name"), "App ou processo", 420},
                                          {QStringLiteral("bar"), "Parcela da RAM", 200},
                                          {QStringLiteral("mem"), "Memória", 100}},
                                         34);
    m_table = table;
    // The model holds no rows; it asks m_consumers each time. The vector therefore has to be
    // replaced before the model is reloaded or a cell is redrawn.
    m_model = new ListModel(
        *m_table, [this] { return static_cast<int>(m_consumers.size()); },
        [this](int row, int column) {
            const MemoryConsumer& c = m_consumers[static_cast<size_t>(row)];
            return qs(column == 2 ? formatMemory(c.bytes) : c.name);
        },
        this);
    m_table->setModel(m_model);
    m_table->setCellProvider([this](TableView&, const QString& column, int row) { return cell(column, row); });
    // Connected after setModel(), since a Qt view gets a new selection model with each model and a
    // connection to the earlier one would stay silent.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateQuitButton(); });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Set just for the duration of the call, so that revealClicked() acts on this row. Left in
        // place, it would make the quit button act on this row later instead of on the selection.
        m_clickedRow = index.row();
        revealClicked();
        m_clickedRow = -1;
    });
    m_menu = new QMenu;
    m_menu->addAction(qs(L("Revelar no Finder")), this, &MemoryViewController::revealClicked);
    m_menu->addAction(qs(L("Encerrar app…")), this, &MemoryViewController::quitClicked);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Over empty space indexAt() gives row -1, and actionRow() then falls back to the selected
        // row.
        m_clickedRow = m_table->indexAt(pos).row();
        // exec() returns after the chosen action has run, so the action still sees m_clickedRow. A
        // quit sheet opened by it works on its own copy of the row, and the reset below does not
        // disturb it.
        m_menu->exec(m_table->viewport()->mapToGlobal(pos));
        m_clickedRow = -1;
    });
    scroll->setMinimumHeight(120);
    return scroll;
}

void MemoryViewController::loadView()
{
    auto* root = new QWidget;
    setView(root);

    QWidget* headerRow = makeHeader();
    m_usageBar = new UsageBarView;
    m_usageBar->setFixedHeight(16);
    QWidget* legend = makeLegend();
    m_graph = makeGraph();
    QWidget* listHeader = makeListHeader(root);
    // Made after the list header, but both must exist before the view is first shown, because
    // showing it reads the mode control, the status label and the table.
    QWidget* scroll = makeTable();

    auto* stack = new QVBoxLayout(root);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(0);
    stack->addWidget(headerRow);
    stack->addSpacing(10);
    stack->addWidget(m_usageBar);
    stack->addSpacing(6);
    stack->addWidget(legend);
    stack->addSpacing(14);
    stack->addWidget(m_graph);
    stack->addSpacing(10);
    stack->addWidget(listHeader);
    stack->addSpacing(10);
    // The table alone has a stretch factor, so it takes the height that is left over.
    stack->addWidget(scroll, 1);

    // Installed once all widgets exist: the handler for the Show event writes to the header labels
    // and to the list status.
    root->installEventFilter(this);
    // The list is read as the tab comes on screen and every 3 s while it stays there. It is read on the
    // sampling queue, in the wake-ups of the memory readings (every 2 s): a tick may come up to 2 s
    // early, so the reads come 2 or 4 s apart, 3 s on average, and what a read found reaches the main
    // thread with the reading, drawn in the same pass. The main thread hears of a read only when a row
    // shows something new.
    m_listState->byApp = groupMode() == 0;
    // The queue decides where the list is read; drawing happens on the main thread in both cases.
    SerialQueue* const listQueue = services.listOnSamplingQueue ? &SerialQueue::sampling() : m_workQueue.get();
    new WhileShown(
        root, 3.0, services.listOnSamplingQueue ? 2.0 : 0.5, listQueue,
        [guard = Guard(this), read = services.consumers, state = m_listState,
         last = std::make_shared<std::optional<ListLook>>()]() -> std::function<void()> {
            // The three values are taken once, so that the rows, the comparison and the delivery
            // all speak of the same mode and total even if the user changes something during the
            // read.
            const bool byApp = state->byApp;
            const uint64_t total = state->total;
            const int mainListings = state->mainListings;
            std::optional<MemoryTabModel::Listing> listing = state->read(read, byApp);
            // No listing means the tab has been destroyed; there is nothing to compare or deliver.
            if (!listing)
                return {};
            ListLook now {byApp, total, mainListings, listing->status, MemoryTabModel::rowLooks(listing->shown, total),
                          {}};
            // Copied while the listing is still whole, as it is moved into the delivery further
            // down.
            for (const MemoryConsumer& row : listing->shown)
                now.processes.push_back(row.processes);
            // An empty function asks for no delivery. The last look is held by shared pointer, so
            // it survives from one call to the next even in a copy of this function.
            if (*last && **last == now)
                return {};
            *last = now;
            return [guard, listing = std::move(*listing), looks = std::move(now.looks), byApp, total]() mutable {
                if (!guard)
                    return;
                guard->listed(std::move(listing), std::move(looks), byApp, total);
                UI::settleLayouts();
            };
        },
        services.listOnSamplingQueue ? WhileShown::Timer::queue : WhileShown::Timer::mainThread);

    // While another tab is shown the header waits: the tab catches up with the last reading when
    // it comes on screen, so a reading every 2 s lays out no hidden labels.
    MemoryMonitor::shared().addObserver(
        [guard = Guard(this)](const std::optional<MemorySnapshot>& reading) {
            // The token from addObserver() is not kept, so this observer stays registered after
            // the tab has gone. The guard then turns it into a no-op.
            if (!guard || !guard->isViewLoaded())
                return;
            if (guard->view()->isVisible()) {
                guard->update(reading);
                // Laid out now, so that the new texts are drawn once, with the list when it came in the
                // same wake-up.
                UI::settleLayouts();
            } else
                guard->m_headerBehind = true;
        },
        // Hidden, the tab shows nothing of a reading; shown, it asks for each one.
        [](const std::optional<MemorySnapshot>&) { return std::string(); });
}

bool MemoryViewController::eventFilter(QObject* watched, QEvent* event)
{
    // While hidden the tab no longer forces each reading through the monitor's gate.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Hide)
        MemoryMonitor::shared().wantEverySample(this, false);
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Show) {
        // The header and the graph draw every reading while the tab is shown. Readings that were not
        // delivered meanwhile are in the monitor's record: the tab catches up with it.
        MemoryMonitor::shared().wantEverySample(this, true);
        const std::optional<MemorySnapshot> last = MemoryMonitor::shared().last();
        // Either condition is enough. If the last reading failed while the tab was hidden, last is
        // empty but the flag is set, and the header changes to "—". If nothing has been read yet,
        // neither holds and the first texts stay.
        if (m_headerBehind || last) {
            m_headerBehind = false;
            update(last);
        }
        // Only before the first rows, or after a mode change emptied them; otherwise the earlier
        // status stays until the next list arrives.
        if (m_consumers.empty())
            m_listStatus->setText(qs(L("Lendo os processos…")));
    }
    // The event is only observed; passing it on lets the view be shown and hidden as usual.
    return ViewController::eventFilter(watched, event);
}

// The header

void MemoryViewController::update(const std::optional<MemorySnapshot>& reading)
{
    // A failed reading clears what was shown rather than leaving stale numbers; the graph keeps its
    // history. The share column keeps the last total as its base. Only what changed is set again: the
    // tab stays on screen all day, and every redrawn widget costs a paint.
    const MemoryTabModel::Header h = reading ? MemoryTabModel::header(*reading) : MemoryTabModel::missingHeader();
    if (reading) {
        m_total = reading->total;
        // A second copy for the timed look, which measures the shares on its own queue and does
        // not read the tab's members.
        m_listState->total = m_total;
    }
    // The whole header is compared first. A change too small to alter any text or colour touches
    // no label.
    if (!m_shownHeader || *m_shownHeader != h) {
        // Points into m_shownHeader, so the new header may be stored only after the last
        // comparison below.
        const MemoryTabModel::Header* was = m_shownHeader ? &*m_shownHeader : nullptr;
        m_bigLabel->setText(qs(h.big));
        if (!was || was->bigColor != h.bigColor)
            m_bigLabel->setTextColor(memorySystemColor(h.bigColor));
        if (!was || was->pressureText != h.pressureText || was->pressureColor != h.pressureColor)
            m_pressurePill->set(h.pressureText, memorySystemColor(h.pressureColor));
        m_detailLabel->setText(qs(h.detail));
        m_adviceLabel->setText(qs(h.advice));
        m_swapLabel->setText(qs(h.swap));
        for (size_t i = 0; i < m_legendValues.size() && i < h.legendValues.size(); ++i)
            m_legendValues[i]->setText(qs(h.legendValues[i]));
        m_shownHeader = h;
    }
    const std::vector<int> steps = MemoryTabModel::barSteps(reading);
    // A reading that moves no part by a full step of 1/1000 leaves the bar alone. A failed one
    // gives empty steps, which differ from a drawn bar and so clear it.
    if (steps != m_barSteps) {
        std::vector<UsageBarView::Part> parts;
        if (reading) {
            const auto values = MemoryTabModel::segmentValues(*reading);
            for (size_t i = 0; i < values.size(); ++i)
                parts.push_back(
                    {static_cast<double>(values[i]), memorySystemColor(MemoryTabModel::segments()[i].colorName)});
        }
        // Without a reading the total is 0 and the parts are empty, so no old segment stays on the
        // bar.
        m_usageBar->setTotal(reading ? static_cast<double>(reading->total) : 0.0);
        m_usageBar->setParts(std::move(parts));
        m_barSteps = steps;
    }
    // Set even when the reading failed, as the monitor keeps its history then.
    m_graph->setValues(MemoryMonitor::shared().history());
}

// The list

std::optional<MemoryTabModel::Listing> MemoryViewController::ListState::read(
    const std::function<std::vector<MemoryConsumer>(bool byApp)>& consumers, bool byApp)
{
    // Held for the whole read, for two reasons: the timed look and refreshList() may run on
    // different queues yet share one sampler, and the destructor takes the same lock to wait for a
    // read in progress.
    std::lock_guard lock(looking);
    if (gone)
        return std::nullopt;
    // The selection is left out on purpose: it belongs to the main thread and may change during
    // the read, so apply() looks it up when the rows arrive.
    return MemoryTabModel::listing(consumers ? consumers(byApp) : std::vector<MemoryConsumer> {}, std::nullopt);
}

int MemoryViewController::groupMode() const
{
    // Also answers 0 before the control has been built.
    return m_modeControl && m_modeControl->checkedId() == 1 ? 1 : 0;
}

void MemoryViewController::setGroupMode(int segment)
{
    // Loads the view if needed, since the mode control does not exist before that.
    view();
    if (QAbstractButton* b = m_modeControl->button(segment == 1 ? 1 : 0)) {
        // Checking a button from code does not send idClicked, hence the direct call on the next
        // line.
        b->setChecked(true);
        modeChanged();
    }
}

void MemoryViewController::modeChanged()
{
    // Tells the timed look, which reads the mode from the shared state and not from the control.
    m_listState->byApp = groupMode() == 0;
    Settings::standard().set(kGroupModeKey, PlistValue::makeInteger(groupMode()));
    // Rows of the other mode must not stay clickable while the new ones are read. With the looks
    // empty as well, the next non-empty list differs in length and is built from scratch.
    m_consumers.clear();
    m_looks.clear();
    m_model->reload();
    // Does nothing if a read is already running. That read comes back with the old mode, and
    // apply() then asks again in the new one.
    refreshList();
}

void MemoryViewController::refreshList()
{
    // One refresh at a time, and none for a hidden tab, which gets its list from the timed look
    // once shown.
    if (!isViewLoaded() || !view()->isVisible() || m_loading)
        return;
    m_loading = true;
    const bool byApp = groupMode() == 0;
    // The rows and their texts are made on the work queue too; the main thread only compares and draws.
    m_workQueue->async([guard = Guard(this), read = services.consumers, state = m_listState, byApp, total = m_total] {
        std::optional<MemoryTabModel::Listing> listing = state->read(read, byApp);
        // The tab has been destroyed, so nobody is left to need m_loading reset.
        if (!listing)
            return;
        std::vector<MemoryTabModel::RowLook> looks = MemoryTabModel::rowLooks(listing->shown, total);
        runOnMain(guard, [listing = std::move(*listing), looks = std::move(looks), byApp,
                          total](MemoryViewController& self) mutable {
            // Cleared before listed(): when the mode has changed, apply() calls refreshList()
            // again, and that would return at once if the flag were still set.
            self.m_loading = false;
            // Makes the next timed look differ from its predecessor, so it is delivered even if it
            // finds the same rows.
            ++self.m_listState->mainListings;
            self.listed(std::move(listing), std::move(looks), byApp, total);
        });
    });
}

void MemoryViewController::listed(MemoryTabModel::Listing listing, std::vector<MemoryTabModel::RowLook> looks,
                                  bool byApp, uint64_t total)
{
    // Measured against another total (the first reading came meanwhile): the shares again.
    if (total != m_total)
        looks = MemoryTabModel::rowLooks(listing.shown, m_total);
    // From here the looks agree with m_total, which cell() also draws with.
    apply(std::move(listing), std::move(looks), byApp);
}

void MemoryViewController::apply(MemoryTabModel::Listing listing, std::vector<MemoryTabModel::RowLook> looks,
                                 bool byApp)
{
    // The user switched modes while this was read: read again in the new one.
    if (byApp != (groupMode() == 0)) {
        refreshList();
        return;
    }
    // Where the selection goes: the row with the selected row's key, when it is still listed.
    const int selected = selectedRow();
    // Read from the old rows, so it has to happen before m_consumers is replaced. The key
    // identifies the row; its position may have changed with its size.
    if (selected >= 0 && selected < static_cast<int>(m_consumers.size())) {
        const std::string& key = m_consumers[static_cast<size_t>(selected)].key;
        const auto it = std::find_if(listing.shown.begin(), listing.shown.end(),
                                     [&](const MemoryConsumer& row) { return row.key == key; });
        if (it != listing.shown.end())
            listing.select = static_cast<size_t>(it - listing.shown.begin());
    }
    // Compares against the previous looks, which the lines below overwrite. Rows and looks are
    // then replaced together, before any cell is redrawn, because cell() reads the new rows.
    const auto changed = MemoryTabModel::changedCells(m_looks, looks);
    m_consumers = std::move(listing.shown);
    m_looks = std::move(looks);
    if (changed) {
        // As many rows as before: only the cells whose picture changed are made again, and the
        // selection follows its row when that moved (or ends with it).
        for (const auto& [row, column] : *changed)
            m_table->reloadCell(static_cast<int>(row), column);
        // The selected row is gone while the list kept its length. Left alone, the highlight would
        // pass to whatever row now stands in that place, and a quit would act on it.
        if (!listing.select) {
            if (selected >= 0)
                m_table->selectionModel()->clearSelection();
        } else if (static_cast<int>(*listing.select) != selected) {
            const QModelIndex index = m_model->index(static_cast<int>(*listing.select), 0);
            m_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Moves the keyboard position to the same row without touching the selection just
            // made.
            m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    } else {
        // The number of rows changed, so the whole table is made again and the selection is then
        // put on its row's new place.
        m_model->reload();
        if (listing.select) {
            const QModelIndex index = m_model->index(static_cast<int>(*listing.select), 0);
            m_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    m_listStatus->setText(qs(listing.status));
    // Needed even when the selection did not move: the row may meanwhile have gained or lost its
    // running application without a selection signal.
    updateQuitButton();
}

void MemoryViewController::updateQuitButton()
{
    const int row = selectedRow();
    // A selected row without a running application counts as a process; with no selection the
    // title speaks of an app.
    const bool process = row >= 0 && row < static_cast<int>(m_consumers.size())
        && !ProcessMemory::runningApp(m_consumers[static_cast<size_t>(row)]);
    m_quitButton->setText(qs(MemoryTabModel::quitTitle(process)));
}

int MemoryViewController::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// A row under the context menu or a double click goes before the selection; m_clickedRow is -1 at
// other times.
int MemoryViewController::actionRow() const { return m_clickedRow >= 0 ? m_clickedRow : selectedRow(); }

QWidget* MemoryViewController::cell(const QString& column, int row)
{
    // The view may ask for a row that the current list no longer has.
    if (row < 0 || row >= static_cast<int>(m_consumers.size()))
        return nullptr;
    const MemoryConsumer& c = m_consumers[static_cast<size_t>(row)];
    if (column == QLatin1String("name")) {
        // A reused cell still carries the content of the row it showed before, so each field is
        // set anew, including an empty tool tip.
        auto* cell = m_table->reuse<IconTextCell>(QStringLiteral("m.name"), [] { return new IconTextCell(22); });
        // A row whose path is unknown borrows the icon of /bin/sh.
        cell->icon->setPixmap(FileIcons::icon(c.path.value_or("/bin/sh")).pixmap(44, 44));
        cell->title->setText(qs(c.name));
        cell->subtitle->setText(qs(MemoryTabModel::subtitle(c)));
        const auto tip = MemoryTabModel::toolTip(c);
        cell->setToolTip(tip ? qs(*tip) : QString());
        return cell;
    }
    if (column == QLatin1String("bar")) {
        auto* cell = m_table->reuse<ShareBarCell>(QStringLiteral("m.bar"), [] { return new ShareBarCell; });
        // The check above ensures there is at least one row. The first one is the largest, so its
        // bar is full.
        const uint64_t largest = m_consumers.front().bytes;
        cell->set(m_total == 0 ? 0.0 : static_cast<double>(c.bytes) / static_cast<double>(m_total),
                  largest == 0 ? 0.0 : static_cast<double>(c.bytes) / static_cast<double>(largest));
        return cell;
    }
    auto* cell = m_table->reuse<TextCell>(QStringLiteral("m.mem"), [] { return new TextCell(Qt::AlignRight, false); });
    cell->label->setFont(UI::font(12, UI::Weight::medium));
    cell->label->setText(qs(formatMemory(c.bytes)));
    return cell;
}

void MemoryViewController::revealClicked()
{
    const int row = actionRow();
    if (row < 0 || row >= static_cast<int>(m_consumers.size()))
        return;
    const auto& path = m_consumers[static_cast<size_t>(row)].path;
    // A row without a known path has nothing to reveal, and the request ends quietly.
    if (path && services.reveal)
        services.reveal(*path);
}

// Quitting

void MemoryViewController::quitClicked()
{
    // Taken at once, while a context menu still has its row marked in m_clickedRow.
    const int row = actionRow();
    if (!hasWindow())
        return;
    QWidget* window = view()->window();
    if (row < 0 || row >= static_cast<int>(m_consumers.size())) {
        UI::beginSheet(UI::alert("Escolha um app na lista",
                                 "Clique no app ou processo que quer fechar, na lista de maiores consumidores, e "
                                 "depois em Encerrar.",
                                 UI::AlertStyle::informational, {"OK"}, window),
                       window);
        return;
    }
    // A copy: the list may be replaced while the sheet is open.
    const MemoryConsumer c = m_consumers[static_cast<size_t>(row)];
    // Checked before anything is offered, so the user reads the reason instead of confirming a
    // quit that cannot be done.
    if (const auto reason = ProcessMemory::whyCannotQuit(c)) {
        UI::beginSheet(UI::alert(L("Não dá para encerrar %@", c.name), *reason, UI::AlertStyle::informational, {"OK"},
                                 window),
                       window);
        return;
    }
    // With a running application the quit goes through quitApp(), which can later offer force; the
    // other rows get the process sheet below.
    if (const auto app = ProcessMemory::runningApp(c)) {
        UI::beginSheet(UI::alert(MemoryTabModel::quitAppTitle(c), MemoryTabModel::quitAppMessage(c),
                                 UI::AlertStyle::warning, {"Encerrar", "Cancelar"}, window),
                       window, [guard = Guard(this), app = *app, c](int button) {
                           // Buttons are numbered in the order given to the alert: 0 is
                           // "Encerrar", 1 is "Cancelar".
                           if (guard && button == 0)
                               guard->quitApp(app, c);
                       });
        return;
    }
    UI::beginSheet(UI::alert(MemoryTabModel::quitProcessTitle(c), MemoryTabModel::quitProcessMessage(c),
                             UI::AlertStyle::warning, {"Encerrar", "Cancelar"}, window),
                   window, [guard = Guard(this), c](int button) {
                       if (!guard || button != 0)
                           return;
                       // Each process as it was listed: one that ended meanwhile is not signalled, nor a newer
                       // process that was given its number.
                       ProcessMemory::signal(c.processes, SIGTERM);
                       // The delay gives the processes time to end before the list is read again.
                       // The tab is the timer's context object, so Qt drops the call if the tab is
                       // destroyed first.
                       QTimer::singleShot(guard->delays.refreshAfterQuit, guard, [guard] { guard->refreshList(); });
                   });
}

void MemoryViewController::quitApp(const RunningApps::App& app, const MemoryConsumer& row)
{
    // The pidfd pins the application's process from here on; opening it fails when the process the
    // sheet was about has already gone.
    std::shared_ptr<RunningApps::Handle> handle;
    if (auto opened = RunningApps::Handle::open(app.process)) {
        handle = std::make_shared<RunningApps::Handle>(std::move(*opened));
        // SIGTERM can be handled by the application, which may stay open to ask about unsaved
        // work; that is why force is offered later and not used here.
        handle->signal(SIGTERM);
    }
    const Guard guard(this);
    // Scheduled even when the process could not be opened, since its row is then out of date and
    // should leave the list.
    QTimer::singleShot(delays.refreshAfterQuit, this, [guard] {
        if (guard)
            guard->refreshList();
    });
    if (!handle)
        return;
    // Capturing the handle keeps the process pinned until the offer is due. No offer is made if
    // the process has ended, the tab has no window, or another sheet is already open on it.
    QTimer::singleShot(delays.forceQuitOffer, this, [guard, handle, name = row.name] {
        if (!guard || !handle->isAlive() || !guard->hasWindow() || hasSheet(guard->view()->window()))
            return;
        guard->offerForceQuit(handle, name);
    });
}

void MemoryViewController::offerForceQuit(std::shared_ptr<RunningApps::Handle> handle, const std::string& name)
{
    QWidget* window = view()->window();
    UI::beginSheet(UI::alert(L("%@ ainda está aberto", name),
                             "O app pode estar esperando você salvar algo. Veja se ele mostrou alguma pergunta. Forçar "
                             "o encerramento fecha na hora e perde o que não foi salvo.",
                             UI::AlertStyle::warning, {"Esperar", "Forçar encerramento"}, window),
                   window, [guard = Guard(this), handle](int button) {
                       // Here button 0 is "Esperar", so forcing is the second button, unlike in
                       // the other sheets.
                       if (!guard || button != 1)
                           return;
                       // SIGKILL cannot be caught or ignored. It goes through the handle opened at
                       // the first request, so it cannot hit a newer process with the same number.
                       handle->signal(SIGKILL);
                       QTimer::singleShot(guard->delays.refreshAfterForceQuit, guard, [guard] { guard->refreshList(); });
                   });
}

// Purging

void MemoryViewController::freeClicked()
{
    if (!hasWindow() || !services.readSnapshot)
        return;
    // A fresh reading, not the monitor's last one: it is both the figure in the question and the
    // "before" of the final report.
    const auto before = services.readSnapshot();
    if (!before)
        return;
    QWidget* window = view()->window();
    UI::beginSheet(UI::alert("Liberar RAM?", MemoryTabModel::purgeMessage(*before), UI::AlertStyle::informational,
                             {"Liberar agora", "Cancelar"}, window),
                   window, [guard = Guard(this), before = *before, window = QPointer<QWidget>(window)](int button) {
                       // The window is held by a guarded pointer as well, as it may be closed
                       // while the purge is running.
                       if (!guard || button != 0 || !guard->services.purge)
                           return;
                       // Also stops the Return shortcut, which checks this state, so a second
                       // purge cannot be started from the tab until purgeFinished() enables the
                       // button again.
                       guard->m_freeButton->setEnabled(false);
                       guard->m_freeButton->setText(qs(L("Liberando…")));
                       guard->services.purge([guard, before, window](bool success, std::optional<std::string> message) {
                           // The completion's thread is not relied on: widgets and timers are
                           // touched only after this hop to the main thread.
                           runOnMain(guard, [before, window, success, message](MemoryViewController& self) {
                               // Waits before purgeFinished() takes the after-reading. If the tab
                               // is destroyed during the wait, the call is dropped with it.
                               QTimer::singleShot(self.delays.afterPurge, &self,
                                                  [guard = Guard(&self), before, window, success, message] {
                                                      if (guard)
                                                          guard->purgeFinished(before, window, success, message);
                                                  });
                           });
                       });
                   });
}

void MemoryViewController::purgeFinished(const MemorySnapshot& before, QWidget* window, bool success,
                                         const std::optional<std::string>& message)
{
    // Restored first, before any return below, so the button comes back after success, after
    // failure and when the window has gone.
    m_freeButton->setEnabled(true);
    m_freeButton->setText(qs(L("Liberar RAM")));
    // Without a window there is nowhere to attach a sheet, and the result goes unreported.
    if (!window)
        return;
    if (success) {
        // If this reading fails, purgeReport() repeats the earlier figures and reports no gain.
        const auto after = services.readSnapshot ? services.readSnapshot() : std::nullopt;
        UI::beginSheet(UI::alert("RAM liberada", MemoryTabModel::purgeReport(before, after),
                                 UI::AlertStyle::informational, {"OK"}, window),
                       window);
        refreshList();
    } else if (message) {
        // Shown only when there is a message; a failure without one just restores the button.
        UI::beginSheet(UI::alert("Não foi possível liberar a RAM", *message, UI::AlertStyle::warning, {"OK"}, window),
                       window);
    }
}
