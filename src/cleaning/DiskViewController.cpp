/*
 * Builds the disk page's widgets and carries clicks and keys to the model, then copies the model's
 * answers back to the screen. Folder walks run as jobs on the work queue, which take copies of
 * what they need and never touch the model or a widget. A job's outcome returns through
 * `runOnMain` with the generation number the model gave out at the start, and the model decides by
 * that number whether it still counts. After a change of state, `refreshState()` updates the
 * controls, while `showCurrent()` and `updateNav()` redraw the table and the navigation row.
 */
#include "cleaning/DiskViewController.h"

#include "text/Localization.h"
#include "app/SystemInfo.h"
#include "cleaning/AdviceCell.h"
#include "cleaning/BarCell.h"
#include "cleaning/BarView.h"
#include "platform/Env.h"
#include "platform/Unicode.h"
#include "ui/Bytes.h"
#include "ui/FileIcons.h"
#include "ui/FileViewer.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/ReturnPage.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

using Guard = QPointer<DiskViewController>;

// For text on screen. Bytes that are not valid UTF-8 turn into replacement characters here, so a
// path that has been through this function may no longer name its file; code that goes back to the
// disk keeps the `std::string`.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Used when `openRow()` walks one folder again. A 10 MiB file is below the 50 MiB default, so the
// first analysis only counts it in its folder; with this limit it becomes a node of its own.
constexpr int64_t kMeasureAgainBigFile = 1048576;  // 1 MiB: a small folder's files show one by one

// The switch has no `default`, so a compiler that warns about enums can point out a new colour not
// handled here. The last return answers a value outside the enumerators.
SystemColor barColor(DiskViewModel::BarColor color)
{
    switch (color) {
    case DiskViewModel::BarColor::accent: return SystemColor::blue;
    case DiskViewModel::BarColor::orange: return SystemColor::orange;
    case DiskViewModel::BarColor::red: return SystemColor::red;
    case DiskViewModel::BarColor::gray: return SystemColor::gray;
    }
    return SystemColor::blue;
}

SystemColor adviceColor(DiskAdvice::Level level)
{
    switch (level) {
    case DiskAdvice::Level::safe: return SystemColor::green;
    case DiskAdvice::Level::review: return SystemColor::orange;
    case DiskAdvice::Level::keep: return SystemColor::red;
    case DiskAdvice::Level::apps: return SystemColor::blue;
    case DiskAdvice::Level::neutral: return SystemColor::secondaryLabel;
    }
    return SystemColor::secondaryLabel;
}

// Answers a null icon for `Icon::node`: such a row needs its node's path, which this function does
// not get, so `cell()` sends it to `nodeIcon()` instead. The provider is created at the first call
// and then kept.
QIcon summaryIcon(DiskViewModel::Icon icon)
{
    static QFileIconProvider provider;
    switch (icon) {
    case DiskViewModel::Icon::multipleDocuments: {
        // Looked up once and kept; a theme without this icon gives the provider's plain file icon.
        static const QIcon documents = QIcon::fromTheme(QStringLiteral("document-multiple"),
                                                        provider.icon(QAbstractFileIconProvider::File));
        return documents;
    }
    case DiskViewModel::Icon::folder: return provider.icon(QAbstractFileIconProvider::Folder);
    case DiskViewModel::Icon::computer: return provider.icon(QAbstractFileIconProvider::Computer);
    case DiskViewModel::Icon::node: break;
    }
    return {};
}

// The desktop's icon for a node. A name that is not UTF-8 cannot be named through a QString (its bytes
// would come back as replacement characters and name no file), so such a node takes the icon of its
// kind as the walk saw it on disk.
QIcon nodeIcon(const DiskNode& node)
{
    const std::string path = node.path();
    const QByteArray bytes = QByteArray::fromStdString(path);
    // The path goes to text and back, and only an unchanged result may be used by name. In a UTF-8
    // locale a lone byte E9 decodes to the replacement character and encodes as EF BF BD, so the
    // comparison fails and the icon of the kind is used.
    if (QFile::encodeName(QFile::decodeName(bytes)) == bytes)
        return FileIcons::icon(path);
    static QFileIconProvider provider;
    return provider.icon(node.isDirectory ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
}

}  // namespace

// The real services; a caller can pass its own set to the constructor instead. `volumes`, `scan`,
// `reveal` and `clock` are tested before use in this class, so those may be left empty. The scan
// passes no thread count and so takes the default, one thread per processor.
DiskViewController::Services DiskViewController::defaultServices()
{
    Services s;
    s.volumes = [] { return DiskScanner::volumes(); };
    s.scan = [](const std::string& root, int64_t bigFile, const DiskScanner::Progress& progress,
                const DiskScanner::Cancelled& cancelled) { return DiskScanner::scan(root, bigFile, progress, cancelled); };
    s.hasFullDiskAccess = [] { return SystemInfo::hasFullDiskAccess(); };
    s.reveal = [](const std::vector<std::string>& paths) { FileViewer::activateFileViewerSelecting(paths); };
    s.clock = MonotonicClock::system();
    return s;
}

// `services` is moved from first, so the clock is read from `m_services` and not from the
// parameter. Members are initialised in the order the class declares them, hence `m_services` must
// stay declared before `m_model`.
DiskViewController::DiskViewController(QObject* parent, Services services)
    : ViewController(parent),
      m_services(std::move(services)),
      m_model(m_services.clock ? m_services.clock : MonotonicClock::system()),
      m_workQueue(std::make_unique<SerialQueue>("tidelark.disk", SerialQueue::Priority::UserInitiated))
{
}

DiskViewController::~DiskViewController()
{
    // The table goes with the view; while the view is still up it must not ask a controller that is gone.
    if (isViewLoaded() && table)
        table->setCellProvider({});
    // The menu was made without a parent, so the view's destruction does not free it.
    delete m_menu;
    // The model's destructor stops a running analysis at its next check; the queue ends on its own.
    SerialQueue::release(std::move(m_workQueue));
}

void DiskViewController::loadView()
{
    auto* page = new ReturnPage;
    setView(page);
    // Return presses "Analisar" (or "Parar"), as a default button does.
    page->onReturn = [this] { analyzeClicked(); };

    QWidget* top = makeTopRow();
    spinner = new Spinner;
    status = UI::label("Escolha um disco e clique em Analisar para ver as pastas mais pesadas.", 12,
                       UI::Weight::regular, SystemColor::secondaryLabel);
    status->setText(qs(m_model.status()));
    QWidget* navigation = makeNavigationRow(page);
    QWidget* scrollView = makeTable();
    revealButton = UI::button("Revelar no Finder", this, [this] { revealClicked(); });
    Label* footer = UI::label("Clique duas vezes numa pasta para ver o que tem dentro. Nada é apagado nesta tela: o "
                              "Tidelark diz o que pode ir para o Lixo e por quê.",
                              11, UI::Weight::regular, SystemColor::tertiaryLabel);

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    column->addWidget(top);
    column->addWidget(UI::hstack({spinner, status}, 6));
    column->addWidget(navigation);
    column->addWidget(scrollView, 1);
    column->addWidget(UI::hstack({footer, UI::spacer(), revealButton}, 8));

    // Both calls write to widgets made above, the pop-up, the usage bar, the buttons and the path
    // label, so they have to come after all the rows are built.
    reloadVolumes();
    updateNav();

    // A folder named in the environment is measured once the view is up, after this pass of the loop.
    if (const auto folder = Env::nonEmpty("TIDELARK_DISCO_PASTA")) {
        // The volume is looked up inside the posted call, by which time `reloadVolumes()` has
        // filled the model's list. If the controller is gone by then, the guard is null.
        runOnMain(Guard(this), [folder = *folder](DiskViewController& self) {
            self.analyze(folder, self.m_model.volumeMountedAt(folder));
        });
    }
}

// The volume pop-up, "Analisar", "Escolher pasta…" and the chosen volume's usage.
QWidget* DiskViewController::makeTopRow()
{
    volumePopup = new QComboBox;
    volumePopup->setMinimumWidth(260);
    volumePopup->setIconSize(QSize(16, 16));
    // `activated` is sent only when the user picks an entry, not when code clears the list or sets
    // the index. That is why `reloadVolumes()` calls `volumeChanged()` itself.
    connect(volumePopup, qOverload<int>(&QComboBox::activated), this, [this](int) { volumeChanged(); });

    analyzeButton = UI::button("Analisar", this, [this] { analyzeClicked(); });
    analyzeButton->setDefault(true);
    chooseButton = UI::button("Escolher pasta…", this, [this] { chooseFolder(); });

    usageBar = new BarView;
    usageBar->setFixedSize(220, 8);
    usageLabel = UI::label("", 11, UI::Weight::regular, SystemColor::secondaryLabel);
    auto* usage = new QWidget;
    auto* usageColumn = new QVBoxLayout(usage);
    usageColumn->setContentsMargins(0, 0, 0, 0);
    usageColumn->setSpacing(3);
    usageColumn->addWidget(usageBar, 0, Qt::AlignRight);
    usageColumn->addWidget(usageLabel, 0, Qt::AlignRight);
    return UI::hstack({volumePopup, analyzeButton, chooseButton, UI::spacer(), usage}, 8);
}

// "Voltar", the path from the analysed root to the folder shown, and that folder's total.
QWidget* DiskViewController::makeNavigationRow(QWidget* page)
{
    backButton = UI::button("Voltar", this, [this] { goUp(); });
    if (const auto icon = UI::symbol(QStringLiteral("go-previous"), QStringLiteral("go-previous-symbolic")))
        backButton->setIcon(*icon);
    else
        backButton->setIcon(page->style()->standardIcon(QStyle::SP_ArrowBack));
    pathLabel = UI::label("", 13, UI::Weight::semibold);
    pathLabel->setElideMode(Qt::ElideLeft);
    folderTotal = UI::label("", 12, UI::Weight::medium, SystemColor::secondaryLabel);
    // A long path gives way, at its head; the folder's total always shows whole.
    folderTotal->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return UI::hstack({backButton, pathLabel, UI::spacer(), folderTotal}, 8);
}

// The folder table with its keys, double click and context menu; answers its scroll view.
QWidget* DiskViewController::makeTable()
{
    // The identifiers are the ones `cell()` compares with, and their order fixes the column
    // numbers used in the text lambda below: 0 name, 1 advice, 2 share and, by its default case, 3
    // size. Moving or adding a column means changing all three places.
    auto [scrollView, made] = UI::makeTable({{QStringLiteral("name"), "Pasta", 280},
                                             {QStringLiteral("advice"), "Pode limpar?", 330},
                                             {QStringLiteral("share"), "Parte da pasta", 150},
                                             {QStringLiteral("size"), "Tamanho", 90}},
                                            48);
    table = made;
    m_tableModel = new ListModel(
        *table, [this] { return static_cast<int>(m_model.rows().size()); },
        [this](int row, int column) {
            const auto t = m_model.rowText(static_cast<size_t>(row));
            switch (column) {
            case 0: return qs(t.title);
            case 1: return qs(t.adviceTitle);
            case 2: return qs(t.percent);
            default: return qs(t.size);
            }
        },
        this);
    table->setModel(m_tableModel);
    table->setColumnResizing(TableView::ColumnResizing::uniform);
    table->setColumnResizable(QStringLiteral("size"), false);
    table->setCellProvider([this](TableView&, const QString& column, int row) { return cell(column, row); });
    table->installEventFilter(this);
    // `openRow()` finds its row through `clicked()`, which prefers `m_clickedRow`. It is put back
    // to -1 afterwards so that a later key press or button falls back to the selection instead of
    // this old row.
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        m_clickedRow = index.row();
        openRow();
        m_clickedRow = -1;
    });
    m_menu = new QMenu;
    m_menu->addAction(qs(L("Abrir")), this, &DiskViewController::openRow);
    m_menu->addAction(qs(L("Revelar no Finder")), this, &DiskViewController::revealClicked);
    m_menu->addAction(qs(L("Copiar caminho")), this, &DiskViewController::copyPath);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // `exec` returns only once the menu has closed, and the chosen action runs before that, so the
    // row is still set when the action asks for it. A click below the last row gives -1, and the
    // actions then use the selected row, if there is one.
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        m_clickedRow = table->indexAt(pos).row();
        m_menu->exec(table->viewport()->mapToGlobal(pos));
        m_clickedRow = -1;
    });
    return scrollView;
}

// Gives the table its own keys: Return or Enter opens the row, Backspace or Alt+Left goes up.
// Returning true ends the event here; otherwise the Return could travel on to the page, whose
// `onReturn` starts or stops an analysis. Other keys and modifier combinations take their normal
// way.
bool DiskViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (!table || watched != table)
        return ViewController::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        // While the table has the focus Return belongs to the row, so "Analisar" stops being the
        // default button until the focus leaves.
        analyzeButton->setDefault(false);
        break;
    case QEvent::FocusOut:
        analyzeButton->setDefault(true);
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The Enter key of the number pad carries the keypad modifier, so without this mask it
        // would fail the `NoModifier` test below.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            openRow();
            return true;
        }
        if ((key->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier)
            || (key->key() == Qt::Key_Left && modifiers == Qt::AltModifier)) {
            goUp();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return ViewController::eventFilter(watched, event);
}

// The pop-up is filled in the model's order with one entry per volume, because its current index
// is later handed to `volumeAt()` as an index into the model's list. Sorting or filtering only one
// of the two would analyse the wrong disk.
void DiskViewController::reloadVolumes()
{
    m_model.setVolumes(m_services.volumes ? m_services.volumes() : std::vector<DiskScanner::Volume> {});
    volumePopup->clear();
    for (const auto& v : m_model.volumes())
        volumePopup->addItem(FileIcons::icon(v.url), qs(DiskViewModel::volumeTitle(v)));
    // A negative index means the model has no preference; the pop-up then stays on its first
    // entry, which Qt selects when an empty list gets an item.
    const int initial = m_model.initialVolumeIndex();
    if (initial >= 0)
        volumePopup->setCurrentIndex(initial);
    volumeChanged();
}

void DiskViewController::volumeChanged()
{
    const auto volume = m_model.volumeAt(volumePopup->currentIndex());
    if (!volume) {
        usageLabel->setText({});
        return;
    }
    const auto usage = DiskViewModel::usage(*volume);
    usageBar->setFraction(usage.fraction);
    usageBar->setColor(barColor(usage.color));
    usageLabel->setText(qs(usage.label));
}

// One button, and the page's Return key, both start and stop. While the model is busy the click
// only asks for a stop, and no new analysis begins in the same click.
void DiskViewController::analyzeClicked()
{
    if (m_model.busy()) {
        m_model.stop();
        return;
    }
    if (const auto volume = m_model.volumeAt(volumePopup->currentIndex()))
        analyze(volume->url, volume);
}

// The panel is opened without waiting, so this method returns at once and the choice arrives later
// in the `accepted` handler.
void DiskViewController::chooseFolder()
{
    if (m_model.busy() || !hasWindow())
        return;
    auto* panel = new QFileDialog(view()->window());
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setLabelText(QFileDialog::Accept, qs(L("Analisar")));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        const QStringList chosen = panel->selectedFiles();
        // Asked a second time because the event loop kept running while the panel was open, and an
        // analysis may have started since the first check.
        if (chosen.isEmpty() || m_model.busy())
            return;
        // The panel gives text; the file system's encoding turns it back into a path. (A name that is not
        // UTF-8 does not survive the panel, so such a folder is reached by opening its parent instead.)
        analyze(QFile::encodeName(chosen.front()).toStdString(), std::nullopt);
    });
    panel->open();
}

// Starts an analysis on the main thread and leaves the walk to the queue. `volume` is empty for a
// folder chosen by hand, since only its path is known then. Each call gets a new generation, which
// ties the progress reports, the cancel check and the result to this one run.
void DiskViewController::analyze(const std::string& path, const std::optional<DiskScanner::Volume>& volume)
{
    // The tree shown so far is freed on the queue: a big one takes long enough to take apart that the
    // window would stop drawing meanwhile.
    std::shared_ptr<DiskNode> previous = m_model.root();
    // `previous` has to be taken before this call, while the model still answers the tree on
    // screen. The three calls after it show the new state right away, before the job has done
    // anything.
    const int generation = m_model.begin(path, volume);
    refreshState();
    m_tableModel->reload();
    updateNav();
    m_workQueue->async([guard = Guard(this), path, generation, scan = m_services.scan,
                        cancelled = m_model.cancelledCheck(generation), previous = std::move(previous)]() mutable {
        // Let go before the walk starts, so that the old tree need not take up memory while the
        // new one grows.
        previous.reset();
        // Called on the scan's threads: only the hand-off to the main thread happens here.
        const DiskScanner::Progress progress = [guard, generation](int64_t count, const std::string& entry) {
            runOnMain(guard, [generation, count, entry](DiskViewController& self) {
                // A report can wait in the main loop until its run is no longer the current one;
                // the label changes only if the model accepts it for this generation.
                if (self.m_model.progress(generation, count, entry))
                    self.status->setText(qs(self.m_model.status()));
            });
        };
        // Without a scan service the result is null, the same answer as for a cancelled walk or a
        // root that cannot be read, so the model has one kind of failure to handle.
        std::shared_ptr<DiskNode> result = scan ? scan(path, DiskScanner::defaultBigFile, progress, cancelled) : nullptr;
        runOnMain(guard, [generation, result = std::move(result)](DiskViewController& self) mutable {
            self.finished(generation, std::move(result));
        });
    });
}

// A null `result` goes to the model as well, which ends the run and words the status. The access
// check is passed as a function, not as its answer. When the model turns the result down the
// screen stays as it is, for it may already belong to a newer run.
void DiskViewController::finished(int generation, std::shared_ptr<DiskNode> result)
{
    if (!m_model.finish(generation, std::move(result), m_services.hasFullDiskAccess))
        return;
    refreshState();
    showCurrent();
}

// Updates the controls and the status line but not the table, so callers that change the rows also
// reload it. The spinner has its own condition and need not agree with `busy()`, which governs the
// buttons and the pop-up.
void DiskViewController::refreshState()
{
    const bool busy = m_model.busy();
    if (m_model.spinning())
        spinner->startAnimation();
    else
        spinner->stopAnimation();
    analyzeButton->setText(qs(L(busy ? "Parar" : "Analisar")));
    chooseButton->setEnabled(!busy);
    volumePopup->setEnabled(!busy);
    status->setText(qs(m_model.status()));
}

// The reload comes first so that the scroll works on the new rows; with no rows there is nothing
// to scroll to.
void DiskViewController::showCurrent()
{
    m_tableModel->reload();
    if (!m_model.rows().empty())
        table->scrollToTop();
    updateNav();
}

void DiskViewController::updateNav()
{
    backButton->setEnabled(m_model.canGoUp());
    revealButton->setEnabled(m_model.canReveal());
    pathLabel->setText(qs(m_model.pathLabel()));
    pathLabel->setToolTip(qs(m_model.pathToolTip()));
    folderTotal->setText(qs(m_model.folderTotal()));
}

// Backspace and Alt+Left arrive here even while the back button is disabled, so the model must
// accept the call at the top folder. If it answers the row of the folder just left, say 7, that
// row is selected and brought into view. This must follow `showCurrent()`, which scrolls to the
// top and would move it out of sight again.
void DiskViewController::goUp()
{
    const auto left = m_model.goUp();
    showCurrent();
    if (left) {
        const int row = static_cast<int>(*left);
        table->selectRow(row);
        table->scrollTo(m_tableModel->index(row, 0));
    }
}

// The row an action is meant for. With `m_clickedRow` 5 and row 2 selected it answers 5; with -1
// it answers 2; with neither it answers nothing, and the model decides what that means for each
// action.
std::optional<size_t> DiskViewController::clicked() const
{
    int row = m_clickedRow;
    if (row < 0 && table && table->selectionModel()) {
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        row = selected.isEmpty() ? -1 : selected.front().row();
    }
    if (row < 0)
        return std::nullopt;
    return static_cast<size_t>(row);
}

// The model picks the action for the row. Revealing and showing are done at once; `measure` leaves
// the switch and walks the node's folder again with the smaller file limit, in the background.
void DiskViewController::openRow()
{
    const auto action = m_model.openAction(clicked());
    switch (action.kind) {
    case DiskViewModel::OpenAction::Kind::nothing: return;
    case DiskViewModel::OpenAction::Kind::reveal:
        if (m_services.reveal)
            m_services.reveal({action.node->path()});
        return;
    case DiskViewModel::OpenAction::Kind::show:
        m_model.show(action.node);
        showCurrent();
        return;
    case DiskViewModel::OpenAction::Kind::measure: break;
    }
    const int generation = m_model.beginMeasure();
    refreshState();
    // The node stays owned by the main thread's tree; the queue only carries its path and a weak link.
    m_workQueue->async([guard = Guard(this), path = action.node->path(), node = std::weak_ptr<DiskNode>(action.node),
                        generation, scan = m_services.scan] {
        // No progress or cancel function is passed, so this walk runs to its end once started.
        // Whether its result is still wanted is settled afterwards by the generation.
        std::shared_ptr<DiskNode> result = scan ? scan(path, kMeasureAgainBigFile, {}, {}) : nullptr;
        runOnMain(guard, [generation, node, result = std::move(result)](DiskViewController& self) mutable {
            // The weak link is locked only on the main thread, so the queue never becomes the last
            // owner of a node. If the tree was replaced meanwhile, `node` arrives as null and
            // `finishMeasure()` has to cope with that.
            self.measured(generation, node.lock(), std::move(result));
        });
    });
}

// The rows are redrawn only if the model took the result, but the controls are refreshed either
// way, since `openRow()` changed them when the measuring began.
void DiskViewController::measured(int generation, const std::shared_ptr<DiskNode>& node,
                                  std::shared_ptr<DiskNode> result)
{
    if (m_model.finishMeasure(generation, node, std::move(result)))
        showCurrent();
    refreshState();
}

// Serves both the button and the menu entry. With no row it still asks the model, which may answer
// a path or nothing.
void DiskViewController::revealClicked()
{
    const auto path = m_model.revealPath(clicked());
    if (path && m_services.reveal)
        m_services.reveal({*path});
}

void DiskViewController::copyPath()
{
    const auto path = m_model.copyPath(clicked());
    if (!path)
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // Carries the path in two forms, as text for an editor and as a file URI for programs that
    // paste files. The clipboard takes ownership in `setMimeData`, so it is not deleted here.
    auto* data = new QMimeData;
    // A name that is not UTF-8 goes on the pasteboard with its own bytes, so the copied path still names
    // the file; a valid one as ordinary text.
    if (Unicode::isValidUtf8(*path))
        data->setText(qs(*path));
    else
        data->setData(QStringLiteral("text/plain"), QByteArray::fromStdString(*path));
    // The `text/uri-list` format ends each line with CR LF, even when there is only one.
    data->setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(FileViewer::fileURI(*path) + "\r\n"));
    clipboard->setMimeData(data);
}

// Fills one cell from the model's row text. Cells are reused between rows, so each branch sets
// every property that differs from row to row, the plain values included; a title colour set only
// for secondary rows would stay on when the cell moves to another row.
QWidget* DiskViewController::cell(const QString& column, int row)
{
    // The table may ask for a row the model has already dropped, for instance between a change of
    // the rows and the reload. With 3 rows, index 3 gets no widget instead of reading past the
    // end.
    if (row < 0 || static_cast<size_t>(row) >= m_model.rows().size())
        return nullptr;
    const auto t = m_model.rowText(static_cast<size_t>(row));
    if (column == QLatin1String("name")) {
        auto* c = table->reuse<IconTextCell>(QStringLiteral("d.name"), [] { return new IconTextCell(24); });
        // Only a row whose icon is `node` has its node read here; the other rows take an icon by
        // kind, so they need not have a node.
        const QIcon icon = t.icon == DiskViewModel::Icon::node ? nodeIcon(*m_model.rows()[static_cast<size_t>(row)].node)
                                                               : summaryIcon(t.icon);
        c->icon->setPixmap(icon.pixmap(48, 48));
        c->title->setText(qs(t.title));
        c->title->setTextColor(t.titleSecondary ? SystemColor::secondaryLabel : SystemColor::label);
        c->subtitle->setText(qs(t.subtitle));
        c->setToolTip(qs(t.toolTip));
        return c;
    }
    if (column == QLatin1String("advice")) {
        auto* c = table->reuse<AdviceCell>(QStringLiteral("d.advice"), [] { return new AdviceCell; });
        c->title->setText(qs(t.adviceTitle));
        c->title->setTextColor(adviceColor(t.adviceLevel));
        c->detail->setText(qs(t.adviceDetail));
        c->setToolTip(qs(t.adviceDetail));
        return c;
    }
    if (column == QLatin1String("share")) {
        auto* c = table->reuse<BarCell>(QStringLiteral("d.share"), [] { return new BarCell; });
        c->bar->setFraction(t.share);
        c->bar->setColor(barColor(t.shareColor));
        c->percent->setText(qs(t.percent));
        return c;
    }
    // Reached for any identifier not matched above, which with the columns of `makeTable()` is
    // `size`.
    auto* c = table->reuse<TextCell>(QStringLiteral("d.size"), [] { return new TextCell(Qt::AlignRight, false); });
    c->label->setFont(UI::font(12, UI::Weight::medium));
    c->label->setText(qs(t.size));
    return c;
}
