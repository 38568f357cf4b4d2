/*
 * Builds the tab's two panes, wires their signals to the controller's handlers and copies the
 * texts and states computed by AppsModel into widgets. The constructor makes just the queues and
 * the item list; the widget pointers stay null until loadView runs, and viewDidLoad then starts
 * the first catalogue load. The table pulls its rows from m_apps whenever it asks for them,
 * whereas the right pane is pushed to: showDetails fills it for a new choice, updateDetailInfo
 * refreshes one line of it, and updateTotals follows the checked items and the running removals.
 */
#include "removal/AppsViewController.h"

#include "text/Localization.h"
#include "removal/AppCatalog.h"
#include "removal/AppsViewControllerSupport.h"
#include "removal/ItemListController.h"
#include "removal/LeftoverFinder.h"
#include "ui/FileIcons.h"
#include "ui/FileSize.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Building the uninstall tab's views and showing in them what the model decided. The list and its
// sizes are in AppsViewControllerList.cpp, searching and removing in AppsViewControllerFlows.cpp.

using namespace AppsViewSupport;

// The lambdas capture nothing, so a job can copy one and run it on a queue without holding on to
// this controller.
AppsViewController::Services AppsViewController::defaultServices()
{
    Services s;
    s.scanCatalog = [] { return AppCatalog::scan(); };
    s.makeApp = [](const std::string& url) { return AppCatalog::make(url); };
    s.findLeftovers = [](const SearchTerms& terms) { return LeftoverFinder::find(terms); };
    s.remove = [](const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP) {
        return Remover::perform(items, terminate, allowOCLP);
    };
    s.measure = [](const std::string& path) { return FileSize::of(path); };
    // exec() runs a nested event loop and returns once the alert is closed; the answer is the
    // clicked button's position, which removeClicked compares with the order of the buttons it
    // passed in.
    s.runModal = [](QMessageBox& alert) {
        alert.exec();
        return UI::clickedIndex(alert);
    };
    s.beep = [] { QApplication::beep(); };
    return s;
}

// Sizes get a queue of their own at background priority, so measuring a long catalogue does not
// hold up a search or removal waiting on the work queue. The item list is made here rather than in
// loadView because buildRight needs its scroll view and sets its callback.
AppsViewController::AppsViewController(QObject* parent)
    : ViewController(parent),
      services(defaultServices()),
      workQueue(std::make_unique<SerialQueue>("tidelark.work", SerialQueue::Priority::UserInitiated)),
      appSizeQueue(std::make_unique<SerialQueue>("tidelark.appsizes", SerialQueue::Priority::Background)),
      list(new ItemListController(this))
{
}

AppsViewController::~AppsViewController()
{
    // A search, a removal or a size job may still be running: it ends on its own, and what it hands
    // back finds no tab and is dropped. The window never waits for it.
    SerialQueue::release(std::move(workQueue));
    SerialQueue::release(std::move(appSizeQueue));
}

// Building the view

void AppsViewController::loadView()
{
    // The left pane keeps its fixed width and the right one, with stretch 1, takes the remaining
    // space. updateTotals comes last because it writes to the buttons and the total label that
    // buildRight creates.
    auto* root = new QWidget;
    setView(root);
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    leftPane = buildLeft();
    row->addWidget(leftPane);
    row->addWidget(buildRight(), 1);
    updateTotals();
}

// Passing no path lets reloadApps fall back to TIDELARK_APP for the first selection. It writes to
// appsCount at once, so the view has to be built by now.
void AppsViewController::viewDidLoad() { reloadApps(std::nullopt); }

// Builds the search row, the table and the count line. The order around the table matters: the
// model has to be set before the selection model is used, and the starting sort before its signal
// is connected.
QWidget* AppsViewController::buildLeft()
{
    search = new QLineEdit;
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(qs(L("Buscar apps")));
    search->setClearButtonEnabled(true);
    connect(search, &QLineEdit::textChanged, this, [this] { applyFilter(); });

    refreshButton = new QPushButton;
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    // Falls back to the style's standard reload icon where no symbol of that name is found.
    refreshButton->setIcon(UI::symbol(QStringLiteral("view-refresh"))
                               .value_or(refreshButton->style()->standardIcon(QStyle::SP_BrowserReload)));
    refreshButton->setToolTip(qs(L("Atualizar lista")));
    connect(refreshButton, &QPushButton::clicked, this, [this] { refreshClicked(); });

    chooseButton = UI::button("Escolher…", this, [this] { chooseApp(); });
    chooseButton->setObjectName(QStringLiteral("chooseButton"));
    chooseButton->setToolTip(qs(L("Escolher um aplicativo em qualquer pasta")));

    auto [scroll, table] = UI::makeTable({{QStringLiteral("app"), "Aplicativo", 230},
                                          {QStringLiteral("size"), "Tamanho", 76}},
                                         40);
    appsScroll = scroll;
    appsTable = table;
    appsTable->setObjectName(QStringLiteral("appsTable"));
    // The model holds no rows itself: both callbacks look into m_apps, so whoever changes the rows
    // must call m_model->reload() afterwards, as applyFilter does. Column 1 is the size and any
    // other column gives the name.
    m_model = new ListModel(
        *appsTable, [this] { return static_cast<int>(m_apps.rows().size()); },
        [this](int row, int column) {
            const InstalledApp& app = *m_apps.rows()[static_cast<size_t>(row)];
            return qs(column == 1 ? AppsModel::sizeText(app) : app.name);
        },
        this);
    appsTable->setModel(m_model);
    // The first string is the column, the pair is the sort key and its starting direction: names
    // begin ascending, sizes descending. The key is what sort() later passes to the model, so
    // column "app" sorts by "name".
    appsTable->setSortPrototype(QStringLiteral("app"), {QStringLiteral("name"), true});
    appsTable->setSortPrototype(QStringLiteral("size"), {QStringLiteral("size"), false});
    // The largest applications first.
    appsTable->setSortDescriptors({{QStringLiteral("size"), false}});
    appsTable->setCellProvider([this](TableView&, const QString& column, int row) { return appCell(column, row); });
    // Connected after the starting descriptors are set, so that setting them cannot lead into
    // applyFilter, which needs the appsCount label created further down.
    connect(appsTable, &TableView::sortDescriptorsChanged, this, [this] { applyFilter(); });
    // setModel gives the view a new selection model, so a connection made before that call would
    // be left on the old one.
    connect(appsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    // Dropped .app bundles: the viewport takes file drags.
    appsTable->setAcceptDrops(true);
    appsTable->viewport()->setAcceptDrops(true);
    m_dropTarget = appsTable->viewport();
    // Item views receive drag events on their viewport, so the filter sits there and eventFilter
    // sees them before the table does.
    m_dropTarget->installEventFilter(this);

    appsCount = UI::label("", 11, UI::Weight::regular, SystemColor::secondaryLabel);
    appsCount->setObjectName(QStringLiteral("appsCount"));

    auto* pane = new QWidget;
    pane->setFixedWidth(340);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(search, 1);
    top->addWidget(refreshButton);
    top->addWidget(chooseButton);
    column->addLayout(top);
    column->addWidget(appsScroll, 1);
    column->addWidget(appsCount);
    return pane;
}

// Builds the details header, warning, search status, item list and button row. The texts given
// here show until the first showDetails call replaces them.
QWidget* AppsViewController::buildRight()
{
    detailIcon = new QLabel;
    detailIcon->setObjectName(QStringLiteral("detailIcon"));
    detailIcon->setFixedSize(64, 64);
    // showDetails supplies 128-pixel icons, twice the label's side of 64, and the label scales
    // them down to fit.
    detailIcon->setScaledContents(true);
    detailName = UI::label("Selecione um aplicativo", 17, UI::Weight::semibold);
    detailName->setObjectName(QStringLiteral("detailName"));
    detailInfo = UI::label("Arraste um .app para a lista ou escolha um à esquerda.", 12, UI::Weight::regular,
                           SystemColor::secondaryLabel);
    detailInfo->setObjectName(QStringLiteral("detailInfo"));
    detailPath = UI::label("", 11, UI::Weight::regular, SystemColor::tertiaryLabel);
    detailPath->setObjectName(QStringLiteral("detailPath"));
    detailPath->setElideMode(Qt::ElideMiddle);

    warning = new QLabel;
    warning->setObjectName(QStringLiteral("warning"));
    warning->setFont(UI::font(12, UI::Weight::medium));
    // Plain text keeps a warning that contains angle brackets or ampersands from being read as
    // rich text.
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    // With a line spacing of 15 pixels, for example, this allows 15 * 2 + 2 = 32 pixels.
    warning->setMaximumHeight(QFontMetrics(warning->font()).lineSpacing() * 2 + 2);  // two lines at most
    setWarningColor(warning, SystemColor::orange);
    warning->hide();

    spinner = new Spinner;
    spinner->setObjectName(QStringLiteral("spinner"));
    scanStatus = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    scanStatus->setObjectName(QStringLiteral("scanStatus"));
    totalLabel = UI::label("", 12, UI::Weight::medium);
    totalLabel->setObjectName(QStringLiteral("totalLabel"));

    selectAllButton = UI::button("Selecionar tudo", this, [this] { selectAllItems(); });
    selectAllButton->setObjectName(QStringLiteral("selectAllButton"));
    selectNoneButton = UI::button("Nenhum", this, [this] { selectNoItems(); });
    selectNoneButton->setObjectName(QStringLiteral("selectNoneButton"));
    revealButton = UI::button("Revelar no Finder", this, [this] { reveal(); });
    revealButton->setObjectName(QStringLiteral("revealButton"));
    removeButton = UI::button("Desinstalar", this, [this] { removeClicked(); });
    removeButton->setObjectName(QStringLiteral("removeButton"));
    UI::setBezelColor(removeButton, SystemColor::red);
    // The callback may fire before the view is loaded, when the widgets that updateTotals writes
    // to are still null, so both the controller and its view are checked.
    list->onSelectionChange = [guard = Guard(this)] {
        if (guard && guard->isViewLoaded())
            guard->updateTotals();
    };

    QWidget* header = UI::hstack({detailIcon, UI::vstack({detailName, detailInfo, detailPath}, 2)}, 12);

    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(header);
    column->addWidget(warning);
    column->addWidget(UI::hstack({spinner, scanStatus}, 6));
    column->addWidget(list->scrollView, 1);
    column->addWidget(UI::hstack(
        {selectAllButton, selectNoneButton, revealButton, UI::spacer(), totalLabel, removeButton}, 8));
    return pane;
}

// Makes the cell for one table position, or returns null for a row outside the current rows. Cells
// are reused, so whatever differs between applications is set again on each call; anything skipped
// would still show the previous row's value.
QWidget* AppsViewController::appCell(const QString& column, int row)
{
    const auto& rows = m_apps.rows();
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return nullptr;
    const InstalledApp& app = *rows[static_cast<size_t>(row)];
    if (column == QLatin1String("size")) {
        auto* cell = appsTable->reuse<TextCell>(QStringLiteral("appsize"), [] { return new TextCell(Qt::AlignRight, true); });
        cell->label->setText(qs(AppsModel::sizeText(app)));
        return cell;
    }
    auto* cell = appsTable->reuse<IconTextCell>(QStringLiteral("app"), [] { return new IconTextCell(30); });
    // The pixmap is requested at 60, twice the 30 the cell is created with, to stay sharp on dense
    // screens.
    cell->icon->setPixmap(FileIcons::icon(app.path()).pixmap(60, 60));
    cell->title->setText(qs(app.name));
    // A protected application is greyed but can still be chosen; select() then shows its details
    // without starting a search.
    cell->title->setTextColor(app.isProtected ? SystemColor::secondaryLabel : SystemColor::label);
    cell->subtitle->setText(qs(AppsModel::subtitle(app)));
    return cell;
}

// Showing a choice

void AppsViewController::showDetails(const InstalledApp* app)
{
    // A null application is allowed and means nothing is chosen: the model supplies the texts for
    // that case and the icon is cleared.
    const AppsModel::Details details = AppsModel::details(app);
    if (app)
        detailIcon->setPixmap(FileIcons::icon(app->path()).pixmap(128, 128));
    else
        detailIcon->clear();
    detailName->setText(qs(details.name));
    detailInfo->setText(qs(details.info));
    detailPath->setText(qs(details.path));
    // The warning is optional, and its colour is set again each time it is shown because the label
    // keeps the one from the previous application.
    if (details.warning) {
        warning->setText(qs(*details.warning));
        setWarningColor(warning, details.warningIsRed ? SystemColor::red : SystemColor::orange);
        warning->show();
    } else {
        warning->hide();
    }
    scanStatus->setText(qs(details.status));
    // Starts the spinner ahead of the search that select() queues; the search's result handler
    // stops it. For a choice without a search it is stopped here, which also ends the animation
    // left by a superseded search.
    if (details.searches)
        spinner->startAnimation();
    else
        spinner->stopAnimation();
}

void AppsViewController::updateDetailInfo()
{
    // Rewrites just the info line when the chosen application's size arrives. Calling showDetails
    // instead would also reset the status text and the spinner while a search or removal is using
    // them.
    if (const InstalledAppRef& app = m_apps.selectedApp())
        detailInfo->setText(qs(AppsModel::detailInfo(*app)));
}

void AppsViewController::updateTotals()
{
    // A running removal is passed in with the item counts and sizes, so a change of the checked
    // items during a removal goes through the same decision about the button as any other update.
    const AppsModel::Totals totals = AppsModel::totals(list->items.size(), list->selectedItems(), list->selectedBytes(),
                                                       list->sizesPending(), m_removals > 0);
    removeButton->setText(qs(totals.removeTitle));
    removeButton->setEnabled(totals.removeEnabled);
    selectAllButton->setEnabled(totals.itemButtonsEnabled);
    selectNoneButton->setEnabled(totals.itemButtonsEnabled);
    revealButton->setEnabled(totals.itemButtonsEnabled);
    // The label's minimum width is recomputed with its text, so it follows the total both up and
    // down.
    setWholeText(totalLabel, totals.total);
}
