#include "removal/AppsViewController.h"

#include "app/Localization.h"
#include "platform/Env.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "platform/Unicode.h"
#include "removal/AppCatalog.h"
#include "removal/ItemListController.h"
#include "removal/LeftoverFinder.h"
#include "removal/RemovalReport.h"
#include "ui/Bytes.h"
#include "ui/FileIcons.h"
#include "ui/FileSize.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A total is never cut short ("7 item…"): the label takes the width its whole text needs, and the
// row's other parts make room.
void setWholeText(QLabel* label, const std::string& text)
{
    label->setText(qs(text));
    const QMargins m = label->contentsMargins();
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right() + 1);
}

using Guard = QPointer<AppsViewController>;

std::string trimmedSpacesAndTabs(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

std::string sizeText(const InstalledApp& app)
{
    const auto size = app.size();
    return size ? formatBytes(*size) : "…";
}

void setWarningColor(QLabel* label, SystemColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Appearance::color(color, Appearance::effective(label)));
    label->setPalette(palette);
}

}  // namespace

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
    s.runModal = [](QMessageBox& alert) {
        alert.exec();
        return UI::clickedIndex(alert);
    };
    s.beep = [] { QApplication::beep(); };
    return s;
}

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

void AppsViewController::viewDidLoad() { reloadApps(std::nullopt); }

QWidget* AppsViewController::buildLeft()
{
    search = new QLineEdit;
    search->setPlaceholderText(qs(L("Buscar apps")));
    search->setClearButtonEnabled(true);
    connect(search, &QLineEdit::textChanged, this, [this] { applyFilter(); });

    refreshButton = new QPushButton;
    refreshButton->setIcon(UI::symbol(QStringLiteral("view-refresh"))
                               .value_or(refreshButton->style()->standardIcon(QStyle::SP_BrowserReload)));
    refreshButton->setToolTip(qs(L("Atualizar lista")));
    connect(refreshButton, &QPushButton::clicked, this, [this] { refreshClicked(); });

    chooseButton = UI::button("Escolher…", this, [this] { chooseApp(); });
    chooseButton->setToolTip(qs(L("Escolher um aplicativo em qualquer pasta")));

    auto [scroll, table] = UI::makeTable({{QStringLiteral("app"), "Aplicativo", 230},
                                          {QStringLiteral("size"), "Tamanho", 76}},
                                         40);
    appsScroll = scroll;
    appsTable = table;
    m_model = new ListModel(
        *appsTable, [this] { return static_cast<int>(apps.size()); },
        [this](int row, int column) {
            const InstalledApp& app = *apps[static_cast<size_t>(row)];
            return qs(column == 1 ? sizeText(app) : app.name);
        },
        this);
    appsTable->setModel(m_model);
    appsTable->setSortPrototype(QStringLiteral("app"), {QStringLiteral("name"), true});
    appsTable->setSortPrototype(QStringLiteral("size"), {QStringLiteral("size"), false});
    // The largest applications first.
    appsTable->setSortDescriptors({{QStringLiteral("size"), false}});
    appsTable->setCellProvider([this](TableView&, const QString& column, int row) { return appCell(column, row); });
    connect(appsTable, &TableView::sortDescriptorsChanged, this, [this] { applyFilter(); });
    connect(appsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    // Dropped .app bundles: the viewport takes file drags.
    appsTable->setAcceptDrops(true);
    appsTable->viewport()->setAcceptDrops(true);
    m_dropTarget = appsTable->viewport();
    m_dropTarget->installEventFilter(this);

    appsCount = UI::label("", 11, UI::Weight::regular, SystemColor::secondaryLabel);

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

QWidget* AppsViewController::buildRight()
{
    detailIcon = new QLabel;
    detailIcon->setFixedSize(64, 64);
    detailIcon->setScaledContents(true);
    detailName = UI::label("Selecione um aplicativo", 17, UI::Weight::semibold);
    detailInfo = UI::label("Arraste um .app para a lista ou escolha um à esquerda.", 12, UI::Weight::regular,
                           SystemColor::secondaryLabel);
    detailPath = UI::label("", 11, UI::Weight::regular, SystemColor::tertiaryLabel);
    detailPath->setElideMode(Qt::ElideMiddle);

    warning = new QLabel;
    warning->setFont(UI::font(12, UI::Weight::medium));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setMaximumHeight(QFontMetrics(warning->font()).lineSpacing() * 2 + 2);  // two lines at most
    setWarningColor(warning, SystemColor::orange);
    warning->hide();

    spinner = new Spinner;
    scanStatus = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    totalLabel = UI::label("", 12, UI::Weight::medium);

    selectAllButton = UI::button("Selecionar tudo", this, [this] { selectAllItems(); });
    selectNoneButton = UI::button("Nenhum", this, [this] { selectNoItems(); });
    revealButton = UI::button("Revelar no Finder", this, [this] { reveal(); });
    removeButton = UI::button("Desinstalar", this, [this] { removeClicked(); });
    UI::setBezelColor(removeButton, SystemColor::red);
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

QWidget* AppsViewController::appCell(const QString& column, int row)
{
    if (row < 0 || row >= static_cast<int>(apps.size()))
        return nullptr;
    const InstalledApp& app = *apps[static_cast<size_t>(row)];
    if (column == QLatin1String("size")) {
        auto* cell = appsTable->reuse<TextCell>(QStringLiteral("appsize"), [] { return new TextCell(Qt::AlignRight, true); });
        cell->label->setText(qs(sizeText(app)));
        return cell;
    }
    auto* cell = appsTable->reuse<IconTextCell>(QStringLiteral("app"), [] { return new IconTextCell(30); });
    cell->icon->setPixmap(FileIcons::icon(app.path()).pixmap(60, 60));
    cell->title->setText(qs(app.name));
    cell->title->setTextColor(app.isProtected ? SystemColor::secondaryLabel : SystemColor::label);
    std::vector<std::string> parts;
    if (!app.version.empty())
        parts.push_back("v" + app.version);
    if (app.isProtected)
        parts.push_back(L("Sistema"));
    if (app.isOCLP)
        parts.push_back("OCLP");
    cell->subtitle->setText(qs(joined(parts, " · ")));
    return cell;
}

// The catalogue

void AppsViewController::reloadApps(const std::optional<std::string>& selectPath)
{
    appsCount->setText(qs(L("Carregando aplicativos…")));
    workQueue->async([guard = Guard(this), scan = services.scanCatalog, selectPath] {
        std::vector<InstalledAppRef> scanned = scan();
        runOnMain(guard, [scanned = std::move(scanned), selectPath](AppsViewController& self) {
            // Sizes measured before survive the reload, by path (the first entry of a path wins).
            std::vector<std::pair<std::string, std::optional<int64_t>>> known;
            for (const InstalledAppRef& app : self.allApps)
                if (std::none_of(known.begin(), known.end(), [&](const auto& k) { return k.first == app->path(); }))
                    known.emplace_back(app->path(), app->size());
            for (const InstalledAppRef& app : scanned) {
                const auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == app->path(); });
                app->setSize(it != known.end() ? it->second : std::nullopt);
            }
            self.allApps = scanned;
            self.applyFilter();
            std::vector<InstalledAppRef> unmeasured;
            for (const InstalledAppRef& app : self.allApps)
                if (!app->size())
                    unmeasured.push_back(app);
            self.computeAppSizes(unmeasured);

            std::optional<std::string> path = selectPath;
            if (!path) {
                const auto wanted = Env::get("TIDELARK_APP");
                if (!wanted)
                    return;
                const auto it = std::find_if(self.allApps.begin(), self.allApps.end(),
                                             [&](const InstalledAppRef& app) { return app->name == *wanted; });
                if (it == self.allApps.end())
                    return;
                path = (*it)->path();
            }
            const auto row = std::find_if(self.apps.begin(), self.apps.end(),
                                          [&](const InstalledAppRef& app) { return app->path() == *path; });
            if (row != self.apps.end())
                self.selectRow(static_cast<int>(row - self.apps.begin()), true);
        });
    });
}

void AppsViewController::refreshClicked()
{
    reloadApps(selectedApp ? std::optional<std::string>(selectedApp->path()) : std::nullopt);
}

void AppsViewController::computeAppSizes(const std::vector<InstalledAppRef>& toMeasure)
{
    if (toMeasure.empty())
        return;
    appSizeQueue->async([guard = Guard(this), toMeasure, measure = services.measure] {
        for (const InstalledAppRef& app : toMeasure) {
            const int64_t size = measure(Paths::resolvingSymlinks(app->path()));
            // Stored on the application it was measured for, so no generation is needed.
            runOnMain(guard, [app, size](AppsViewController& self) {
                app->setSize(size);
                const auto it = std::find(self.apps.begin(), self.apps.end(), app);
                if (it != self.apps.end())
                    self.appsTable->reloadCell(static_cast<int>(it - self.apps.begin()), 1);
                if (app == self.selectedApp)
                    self.updateDetailInfo();
                self.scheduleResort();
            });
        }
    });
}

void AppsViewController::scheduleResort()
{
    const auto& descriptors = appsTable->sortDescriptors();
    if (resortPending || descriptors.empty() || descriptors.front().key != QLatin1String("size"))
        return;
    resortPending = true;
    QTimer::singleShot(resortDelay, this, [this] {
        resortPending = false;
        if (!isViewLoaded())
            return;
        const bool hadSelection = selectedRow() >= 0;
        applyFilter();
        const int row = selectedRow();
        if (hadSelection && row >= 0)
            appsTable->scrollTo(m_model->index(row, 0));
    });
}

void AppsViewController::applyFilter()
{
    const std::string term = Unicode::lowercased(trimmedSpacesAndTabs(search->text().toStdString()));
    std::vector<InstalledAppRef> rows;
    for (const InstalledAppRef& app : allApps) {
        if (term.empty() || Unicode::lowercased(app->name).find(term) != std::string::npos
            || (app->bundleID && Unicode::lowercased(*app->bundleID).find(term) != std::string::npos))
            rows.push_back(app);
    }

    const auto& descriptors = appsTable->sortDescriptors();
    auto byName = [](const InstalledAppRef& a, const InstalledAppRef& b) {
        return Unicode::localizedCaseInsensitiveCompare(a->name, b->name);
    };
    if (!descriptors.empty() && descriptors.front().key == QLatin1String("size")) {
        const bool ascending = descriptors.front().ascending;
        std::stable_sort(rows.begin(), rows.end(), [&](const InstalledAppRef& a, const InstalledAppRef& b) {
            const auto sa = a->size();
            const auto sb = b->size();
            if (sa.has_value() != sb.has_value())
                return sa.has_value();  // missing sizes last in both directions
            if (!sa || *sa == *sb)
                return byName(a, b) < 0;  // equal sizes by name, whatever the direction
            return ascending ? *sa < *sb : *sa > *sb;
        });
    } else if (!descriptors.empty() && !descriptors.front().ascending) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const InstalledAppRef& a, const InstalledAppRef& b) { return byName(a, b) > 0; });
    }
    // Ascending by name is the catalogue's own order, with opened applications at the top.

    apps = std::move(rows);
    m_reloading = true;
    m_model->reload();
    const auto it = std::find(apps.begin(), apps.end(), selectedApp);
    if (selectedApp && it != apps.end())
        selectRow(static_cast<int>(it - apps.begin()), false);
    m_reloading = false;

    int64_t total = 0;
    for (const InstalledAppRef& app : allApps)
        total += app->size().value_or(0);
    std::string count = L("%d de %d aplicativos", apps.size(), allApps.size());
    if (total >= 1)
        count += " · " + formatBytes(total);
    appsCount->setText(qs(count));
}

void AppsViewController::selectRow(int row, bool scroll)
{
    const QModelIndex index = m_model->index(row, 0);
    appsTable->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    appsTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (scroll)
        appsTable->scrollTo(index);
}

int AppsViewController::selectedRow() const
{
    const QModelIndexList rows = appsTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void AppsViewController::tableViewSelectionDidChange()
{
    if (m_reloading)
        return;
    const int row = selectedRow();
    if (row >= 0 && row < static_cast<int>(apps.size())) {
        if (apps[static_cast<size_t>(row)] != selectedApp)
            select(apps[static_cast<size_t>(row)]);
    } else if (selectedApp) {
        select(nullptr);
    }
}

// Choosing an application

void AppsViewController::select(const InstalledAppRef& app)
{
    selectedApp = app;
    const int generation = ++scanGeneration;
    list->set({});

    if (!app) {
        detailIcon->clear();
        detailName->setText(qs(L("Selecione um aplicativo")));
        detailInfo->setText(qs(L("Arraste um .app para a lista ou escolha um à esquerda.")));
        detailPath->setText({});
        warning->hide();
        scanStatus->setText({});
        spinner->stopAnimation();
        updateTotals();
        return;
    }

    detailIcon->setPixmap(FileIcons::icon(app->path()).pixmap(128, 128));
    detailName->setText(qs(app->name));
    detailPath->setText(qs(app->path()));
    updateDetailInfo();

    if (app->protectionReason) {
        warning->setText(qs("🔒 " + L(*app->protectionReason)));
        setWarningColor(warning, SystemColor::red);
        warning->show();
    } else if (app->isOCLP) {
        warning->setText(qs("⚠️ "
                            + L("Este é o OpenCore Legacy Patcher. Sem ele você não consegue reaplicar os root patches "
                                "depois de atualizar o macOS. Os arquivos de suporte (Dortania, MetallibSupportPkg, "
                                "agente de auto-patch) nunca são removidos.")));
        setWarningColor(warning, SystemColor::orange);
        warning->show();
    } else {
        warning->hide();
    }

    if (app->isProtected) {
        scanStatus->setText(qs(L("Apps do sistema não são removidos, e os dados deles não são listados.")));
        spinner->stopAnimation();
        updateTotals();
        return;
    }

    spinner->startAnimation();
    scanStatus->setText(qs(L("Procurando arquivos residuais…")));
    std::vector<InstalledAppRef> others;
    for (const InstalledAppRef& other : allApps)
        if (other != app)
            others.push_back(other);

    workQueue->async([guard = Guard(this), app, others, generation, find = services.findLeftovers] {
        SearchTerms terms;
        if (app->bundleID) {
            terms.ids.push_back(*app->bundleID);
            for (const std::string& nested : app->nestedIDs())
                terms.ids.push_back(nested);
        }
        terms.names = app->displayNames;
        terms.teamID = app->teamID();  // read here, where it is first worked out
        terms.appPath = app->path();
        // Asked at most once per search, on this queue only.
        auto answer = std::make_shared<std::optional<bool>>();
        terms.teamIsShared = [answer, app, others] {
            if (!*answer) {
                const auto team = app->teamID();
                *answer = std::any_of(others.begin(), others.end(),
                                      [&](const InstalledAppRef& other) { return other->teamID() == team; });
            }
            return **answer;
        };
        std::vector<FoundItemRef> found = find(terms);
        runOnMain(guard, [app, generation, found = std::move(found)](AppsViewController& self) {
            // A newer choice superseded this search: its result must not reach the list.
            if (self.scanGeneration != generation)
                return;
            self.spinner->stopAnimation();
            std::vector<FoundItemRef> items;
            if (!app->isProtected) {
                auto bundle = std::make_shared<FoundItem>(app->path(), LKey("Aplicativo"), LKey("Pacote do app"), Confidence::high,
                                                          true, true);
                bundle->setSize(app->size());
                items.push_back(bundle);
            }
            items.insert(items.end(), found.begin(), found.end());
            self.list->set(items);
            self.scanStatus->setText(qs(found.empty()
                                            ? L("Nenhum arquivo residual encontrado.")
                                            : L("%d arquivo(s) residual(is) encontrado(s). Revise antes de remover — "
                                                "itens de confiança baixa vêm desmarcados.",
                                                found.size())));
        });
    });
}

void AppsViewController::updateDetailInfo()
{
    if (!selectedApp)
        return;
    std::vector<std::string> parts;
    if (!selectedApp->version.empty())
        parts.push_back(L("Versão %@", selectedApp->version));
    if (selectedApp->bundleID)
        parts.push_back(*selectedApp->bundleID);
    if (const auto size = selectedApp->size())
        parts.push_back(formatBytes(*size));
    detailInfo->setText(qs(joined(parts, " · ")));
}

void AppsViewController::updateTotals()
{
    const std::vector<FoundItemRef> checked = list->selectedItems();
    const bool uninstalling = std::any_of(checked.begin(), checked.end(), [](const FoundItemRef& i) { return i->isAppBundle; });
    removeButton->setText(qs(L(uninstalling ? "Desinstalar" : "Mover para o Lixo")));
    removeButton->setEnabled(!checked.empty() && m_removals == 0);
    const bool hasItems = !list->items.empty();
    selectAllButton->setEnabled(hasItems);
    selectNoneButton->setEnabled(hasItems);
    revealButton->setEnabled(hasItems);
    if (!checked.empty())
        setWholeText(totalLabel, (L("%d item(ns)", checked.size()) + " · " + formatBytes(list->selectedBytes())
                               + (list->sizesPending() ? "…" : "")));
    else if (hasItems)
        setWholeText(totalLabel, L("Nada selecionado"));
    else
        setWholeText(totalLabel, {});
}

void AppsViewController::selectAllItems() { list->setAll(true); }

void AppsViewController::selectNoItems() { list->setAll(false); }

void AppsViewController::reveal() { list->revealSelected(); }

// Opening an application from elsewhere

std::optional<std::string> AppsViewController::droppedApp(const QMimeData* data)
{
    if (!data || !data->hasFormat(QStringLiteral("text/uri-list")))
        return std::nullopt;
    // The URI list as bytes, so a path is never turned into text and back before it is used.
    const std::string list = data->data(QStringLiteral("text/uri-list")).toStdString();
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        std::string rest;
        if (line.rfind("file:///", 0) == 0)
            rest = line.substr(7);
        else if (line.rfind("file://localhost/", 0) == 0)
            rest = line.substr(16);
        else
            continue;  // not a file on this machine
        const std::string path = Trash::decodePath(rest);
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            continue;
        if (Unicode::lowercased(PathText::extension(path)) == "app")
            return PathText::standardizing(path);
    }
    return std::nullopt;
}

bool AppsViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared by address only: the filter also sees events while the table is being torn down.
    if (watched == m_dropTarget) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppedApp(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const auto path = droppedApp(drop->mimeData())) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                open(*path);
            } else {
                drop->ignore();
            }
            return true;
        }
        default: break;
        }
    }
    return ViewController::eventFilter(watched, event);
}

void AppsViewController::chooseApp()
{
    if (!hasWindow())
        return;
    auto* panel = new QFileDialog(view()->window());
    panel->setObjectName(QStringLiteral("chooseAppPanel"));
    // Bundles are folders here: the panel picks a folder and takes it when it is an .app.
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setDirectory(QFile::decodeName(QByteArray::fromStdString(Paths::underRoot("/Applications"))));
    panel->setLabelText(QFileDialog::Accept, qs(L("Escolher")));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        const QStringList files = panel->selectedFiles();
        if (files.isEmpty())
            return;
        const std::string path = QFile::encodeName(files.front()).toStdString();
        if (Unicode::lowercased(PathText::extension(path)) == "app")
            open(PathText::standardizing(path));
    });
    panel->open();
}

void AppsViewController::open(const std::string& appURL)
{
    const auto listed = std::find_if(allApps.begin(), allApps.end(),
                                     [&](const InstalledAppRef& app) { return app->path() == appURL; });
    const bool isNew = listed == allApps.end();
    InstalledAppRef app;
    if (!isNew) {
        app = *listed;
    } else {
        app = services.makeApp ? services.makeApp(appURL) : nullptr;
        if (!app)
            return;
        allApps.insert(allApps.begin(), app);
    }
    {
        const QSignalBlocker quiet(search);
        search->clear();
    }
    applyFilter();
    if (isNew) {
        std::vector<InstalledAppRef> unmeasured;
        for (const InstalledAppRef& a : allApps)
            if (!a->size())
                unmeasured.push_back(a);
        computeAppSizes(unmeasured);
    }
    const auto row = std::find(apps.begin(), apps.end(), app);
    if (row != apps.end())
        selectRow(static_cast<int>(row - apps.begin()), true);
}

// Removing

void AppsViewController::removeClicked()
{
    if (!selectedApp || !hasWindow())
        return;
    const std::vector<FoundItemRef> checked = list->selectedItems();
    if (checked.empty()) {
        if (services.beep)
            services.beep();
        return;
    }
    const InstalledAppRef app = selectedApp;
    const bool uninstalling = std::any_of(checked.begin(), checked.end(), [](const FoundItemRef& i) { return i->isAppBundle; });
    if (uninstalling && app->isOCLP) {
        auto alert = UI::alert("Remover o OpenCore Legacy Patcher?",
                               "Seu Mac usa OCLP. Sem o app você não poderá reaplicar os root patches (vídeo, Wi-Fi, etc.) "
                               "após atualizar o macOS. A inicialização pelo OpenCore não é afetada.",
                               UI::AlertStyle::critical, {"Cancelar", "Remover mesmo assim"}, view()->window());
        UI::setDestructive(*alert, 1);
        if (!services.runModal || services.runModal(*alert) != 1)
            return;
    }
    const auto adminCount = std::count_if(checked.begin(), checked.end(), [](const FoundItemRef& i) { return i->needsAdmin(); });

    std::string message = L("%d item(ns)", checked.size()) + ", " + formatBytes(list->selectedBytes()) + ". "
        + L("Os itens vão para o Lixo — dá para recuperá-los até esvaziar o Lixo.");
    if (uninstalling)
        message += " " + L("O app será encerrado se estiver aberto.");
    if (adminCount > 0)
        message += " " + L("%d item(ns) exigem a senha de administrador.", adminCount);
    const std::string title = uninstalling ? L("Desinstalar %@?", app->name)
                                           : L("Remover %d item(ns) de %@?", checked.size(), app->name);
    auto alert = UI::alert(title, message, UI::AlertStyle::warning,
                           {uninstalling ? "Desinstalar" : "Mover para o Lixo", "Cancelar"});
    UI::setDestructive(*alert, 0);
    UI::beginSheet(std::move(alert), view()->window(),
                   [guard = Guard(this), app, checked, uninstalling](int response) {
                       if (response == 0 && guard && guard->isViewLoaded())
                           guard->performRemoval(app, checked, uninstalling);
                   });
}

void AppsViewController::performRemoval(const InstalledAppRef& app, const std::vector<FoundItemRef>& items,
                                        bool uninstalling)
{
    spinner->startAnimation();
    scanStatus->setText(qs(uninstalling ? L("Encerrando e removendo %@…", app->name) : L("Movendo itens para o Lixo…")));
    ++m_removals;
    removeButton->setEnabled(false);

    std::vector<std::string> terminate;
    if (uninstalling && app->bundleID) {
        terminate.push_back(*app->bundleID);
        for (const std::string& nested : app->nestedIDs())
            terminate.push_back(nested);
    }
    workQueue->async([guard = Guard(this), app, items, terminate, remove = services.remove] {
        const RemovalResult result = remove(items, terminate, app->isOCLP);
        runOnMain(guard, [app, result](AppsViewController& self) {
            --self.m_removals;
            self.spinner->stopAnimation();
            if (self.hasWindow()) {
                const bool warnings = !result.failed.empty();
                auto report = UI::alert(warnings ? "Concluído com avisos" : "Concluído", RemovalReport::text(result, true),
                                        warnings ? UI::AlertStyle::warning : UI::AlertStyle::informational, {"OK"});
                UI::beginSheet(std::move(report), self.view()->window());
            }
            if (pathExists(app->path())) {
                // A fresh search shows what is left.
                self.selectedApp = nullptr;
                self.select(app);
            } else {
                std::erase(self.allApps, app);
                self.selectedApp = nullptr;
                self.applyFilter();
                self.select(nullptr);
                self.m_reloading = true;
                self.appsTable->clearSelection();
                self.m_reloading = false;
            }
        });
    });
}
