/*
 * Feeds the table from one vector of shared items: set sorts them, reloads the model and queues
 * the missing sizes on a background queue. Each size comes back to the main thread, where it is
 * stored, its cell is redrawn and a delayed re-sort is planned. Check marks live in the items
 * themselves, not in the cells, so cells can be reused and rows reordered freely. Row numbers hold
 * only until the next sort, which is why they are checked against the vector before use.
 */
#include "removal/ItemListController.h"

#include "text/Localization.h"
#include "platform/Unicode.h"
#include "ui/Bytes.h"
#include "ui/CheckCell.h"
#include "ui/FileIcons.h"
#include "ui/FileSize.h"
#include "ui/FileViewer.h"
#include "ui/IconTextCell.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QTimer>
#include <algorithm>

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

TableView* makeItemTable()
{
    // The identifiers are what cell() and the sort prototypes compare with, and the order is what
    // cellAccessibleText counts by, so a column added or moved here must be changed there too.
    return UI::makeTable({{QStringLiteral("check"), "", 28},
                          {QStringLiteral("item"), "Item", 250},
                          {QStringLiteral("location"), "Local", 170},
                          {QStringLiteral("reason"), "Motivo", 140},
                          {QStringLiteral("size"), "Tamanho", 76}},
                         36)
        .second;
}

std::string locationText(const FoundItem& item)
{
    return L(item.location) + (item.needsAdmin() ? "  🔒" : "");
}

// The level reads as a confidence level in English ("Média" is "Medium" here).
std::string reasonText(const FoundItem& item)
{
    return Localization::text(confidenceLabel(item.confidence), "confiança") + " · " + L(item.reason);
}

std::string sizeText(const FoundItem& item)
{
    const auto size = item.size();
    // The ellipsis keeps an item still to be measured apart from one measured as 0 bytes.
    return size ? formatBytes(*size) : "…";
}

std::string titleText(const FoundItem& item)
{
    return item.isAppBundle ? item.name() + "  " + L("(o aplicativo)") : item.name();
}

QString cellAccessibleText(const FoundItem& item, int column)
{
    switch (column) {
    case 1: return qs(titleText(item));
    case 2: return qs(locationText(item));
    case 3: return qs(reasonText(item));
    case 4: return qs(sizeText(item));
    default: return {};
    }
}

}  // namespace

// The members are built in the order the class declares them: scrollView before table, which is
// cast from it, and table and items before the model, whose callbacks read the items.
ItemListController::ItemListController(QObject* parent)
    : QObject(parent),
      scrollView(makeItemTable()),
      table(static_cast<TableView*>(scrollView)),
      sizeQueue(std::make_unique<SerialQueue>("tidelark.sizes", SerialQueue::Priority::Utility)),
      measure([](const std::string& path) { return FileSize::of(path); }),
      reveal([](const std::vector<std::string>& paths) { FileViewer::activateFileViewerSelecting(paths); }),
      m_model(new ListModel(
          *table, [this] { return static_cast<int>(items.size()); },
          [this](int row, int column) { return cellAccessibleText(*items[static_cast<size_t>(row)], column); }, this)),
      m_menu(new QMenu),
      m_table(table)
{
    configureTable();
}

ItemListController::~ItemListController()
{
    // The table may outlive the list inside a window that is still being torn down; it must not ask a
    // list that is gone for cells. A table nobody placed goes with the list.
    if (m_table) {
        m_table->setCellProvider({});
        if (!m_table->parent())
            delete m_table.data();
    }
    // The menu was made without a parent, so no other object deletes it.
    delete m_menu;
    // A measuring job still running finishes on its own; its results find no list and are dropped.
    SerialQueue::release(std::move(sizeQueue));
}

void ItemListController::configureTable()
{
    table->setModel(m_model);
    table->setColumnResizable(QStringLiteral("check"), false);
    table->setColumnResizable(QStringLiteral("size"), false);
    table->setColumnResizing(TableView::ColumnResizing::uniform);
    table->setSortPrototype(QStringLiteral("item"), {QStringLiteral("name"), true});
    table->setSortPrototype(QStringLiteral("location"), {QStringLiteral("location"), true});
    table->setSortPrototype(QStringLiteral("size"), {QStringLiteral("size"), false});
    // A new list shows the largest items first.
    table->setSortDescriptors({{QStringLiteral("size"), false}});
    table->setCellProvider([this](TableView&, const QString& column, int row) { return cell(column, row); });
    connect(table, &TableView::sortDescriptorsChanged, this, &ItemListController::resort);
    // The double-clicked row is held only while the action runs. Setting it back to -1 lets a
    // later call from elsewhere fall back to the selected row.
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        m_clickedRow = index.row();
        revealClicked();
        m_clickedRow = -1;
    });

    m_menu->addAction(qs(L("Revelar no Finder")), this, &ItemListController::revealClicked);
    m_menu->addAction(qs(L("Copiar caminho")), this, &ItemListController::copyPath);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Below the last row indexAt gives an invalid index with row -1, so the menu then acts on
        // the selected row.
        m_clickedRow = table->indexAt(pos).row();
        // exec returns only after the menu has closed, so the chosen action still finds the
        // clicked row. With a menu that returns at once, the next line would clear it too early.
        m_menu->exec(table->viewport()->mapToGlobal(pos));
        m_clickedRow = -1;
    });
}

QWidget* ItemListController::cell(const QString& column, int row)
{
    if (row < 0 || row >= static_cast<int>(items.size()))
        return nullptr;
    const FoundItem& item = *items[static_cast<size_t>(row)];
    if (column == QLatin1String("check")) {
        auto* c = table->reuse<CheckCell>(column, [this] {
            auto* made = new CheckCell;
            QCheckBox* box = made->box;
            // clicked is sent for a user's click but not for setChecked, so filling a cell below
            // does not come back as a toggle.
            connect(box, &QCheckBox::clicked, this, [this, box] { toggle(box); });
            return made;
        });
        // A reused cell may have served another row, so the row is written again on each fill;
        // toggle reads it back from here.
        c->box->setProperty("tag", row);
        c->box->setChecked(item.selected());
        return c;
    }
    if (column == QLatin1String("item")) {
        auto* c = table->reuse<IconTextCell>(column, [] { return new IconTextCell(24); });
        c->icon->setPixmap(FileIcons::icon(item.path).pixmap(48, 48));
        c->title->setText(qs(titleText(item)));
        c->subtitle->setText(qs(item.path));
        c->setToolTip(qs(item.path));
        return c;
    }
    if (column == QLatin1String("location")) {
        auto* c = table->reuse<TextCell>(column, [] { return new TextCell(Qt::AlignLeft, false); });
        c->label->setText(qs(locationText(item)));
        // An empty text is set as well, or a reused cell would keep the password hint of the item
        // it showed before.
        c->setToolTip(item.needsAdmin() ? qs(L("Exigirá senha de administrador")) : QString());
        return c;
    }
    if (column == QLatin1String("reason")) {
        auto* c = table->reuse<TextCell>(column, [] { return new TextCell(Qt::AlignLeft, true); });
        c->label->setText(qs(reasonText(item)));
        c->setToolTip(c->label->text());
        return c;
    }
    if (column == QLatin1String("size")) {
        auto* c = table->reuse<TextCell>(column, [] { return new TextCell(Qt::AlignRight, false); });
        c->label->setText(qs(sizeText(item)));
        return c;
    }
    return nullptr;
}

std::vector<FoundItemRef> ItemListController::sorted(const std::vector<FoundItemRef>& given) const
{
    // Only the first descriptor counts. Without one, or without a key in it, the items stay in the
    // given order.
    const auto& descriptors = table->sortDescriptors();
    if (descriptors.empty() || descriptors.front().key.isEmpty())
        return given;
    const std::string key = descriptors.front().key.toStdString();
    const bool ascending = descriptors.front().ascending;
    std::vector<FoundItemRef> out = given;
    // A stable sort keeps the given order wherever the comparator finds no difference.
    if (key == "size") {
        std::stable_sort(out.begin(), out.end(), [ascending](const FoundItemRef& a, const FoundItemRef& b) {
            const auto sa = a->size();
            const auto sb = b->size();
            // Two missing sizes compare as equal. Sizes 5, none, 9 come out as 9, 5, none when
            // descending and as 5, 9, none when ascending.
            if (!sa || !sb)
                return sa.has_value() && !sb.has_value();  // missing sizes last in both directions
            return ascending ? *sa < *sb : *sa > *sb;
        });
        return out;
    }
    // A key that is neither size nor location sorts by name.
    const bool byLocation = key == "location";
    std::stable_sort(out.begin(), out.end(), [ascending, byLocation](const FoundItemRef& a, const FoundItemRef& b) {
        // By the location as shown, in the active language.
        const int order = byLocation ? Unicode::localizedCaseInsensitiveCompare(L(a->location), L(b->location))
                                     : Unicode::localizedCaseInsensitiveCompare(a->name(), b->name());
        // Both directions use a strict comparison, so equal names stay in their given order.
        // Negating the ascending result would call equal items different, which std::stable_sort
        // does not allow.
        return ascending ? order < 0 : order > 0;
    });
    return out;
}

void ItemListController::set(const std::vector<FoundItemRef>& given)
{
    // Raised before anything else, so that results already on their way from the previous set no
    // longer match.
    const int current = ++generation;
    items = sorted(given);
    m_model->reload();
    notify();

    QPointer<ItemListController> guard(this);
    // The job holds its own copies of the list and of the measuring function, since both must last
    // if the controller is deleted or given a new set meanwhile. The guard travels along but is
    // looked into only on the main thread.
    sizeQueue->async([given, current, guard, measure = measure] {
        for (const FoundItemRef& item : given) {
            if (item->size())
                continue;  // never measured twice
            const int64_t size = measure(item->path);
            // Each size is sent on its own, so the table fills in step by step and does not wait
            // for the slowest folder.
            MainQueue::async([guard, item, current, size] {
                // A newer set (or no list, or no table, at all) makes this measurement worthless.
                if (!guard || !guard->m_table || guard->generation != current)
                    return;
                guard->sizeArrived(item, size);
            });
        }
    });
}

void ItemListController::sizeArrived(const FoundItemRef& item, int64_t size)
{
    item->setSize(size);
    // Looked up by identity and not by a remembered row, because a sort may have moved the item
    // since its measuring began.
    const auto it = std::find(items.begin(), items.end(), item);
    if (it != items.end())
        table->reloadCell(static_cast<int>(it - items.begin()), table->columnIndex(QStringLiteral("size")));
    scheduleResort();
    notify();
}

void ItemListController::scheduleResort()
{
    const auto& descriptors = table->sortDescriptors();
    // A size matters to the order only when the list is sorted by size. While a re-sort is
    // pending, further arrivals join it: thirty sizes within the 400 ms delay cause one sort.
    if (resortPending || descriptors.empty() || descriptors.front().key != QLatin1String("size"))
        return;
    resortPending = true;
    // The list as context: a list that is gone by then is simply not re-sorted.
    QTimer::singleShot(resortDelay, this, [this] {
        // Cleared before sorting, so that a size arriving afterwards can plan the next sort.
        resortPending = false;
        if (m_table)
            resort();
    });
}

void ItemListController::resort()
{
    // The item is remembered, not its row. If row 5 is selected and its item moves to row 0, row 0
    // is selected afterwards.
    FoundItemRef remembered;
    const int row = selectedRow();
    if (row >= 0 && row < static_cast<int>(items.size()))
        remembered = items[static_cast<size_t>(row)];
    items = sorted(items);
    m_model->reload();
    if (!remembered)
        return;
    const auto it = std::find(items.begin(), items.end(), remembered);
    if (it != items.end()) {
        const QModelIndex index = m_model->index(static_cast<int>(it - items.begin()), 0);
        table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The current index is moved as well, so that the keyboard continues from the item's new
        // row; NoUpdate leaves the selection made above untouched.
        table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

void ItemListController::setAll(bool selected)
{
    // Check marks do not affect the order, so the rows are only redrawn and no sort is needed.
    for (const FoundItemRef& item : items)
        item->setSelected(selected);
    m_model->refreshAll();
    notify();
}

void ItemListController::toggle(QAbstractButton* sender)
{
    if (!sender)
        return;
    bool ok = false;
    // A sender without the property leaves ok false. Row 0 alone could not tell that apart from
    // the real first row.
    const int row = sender->property("tag").toInt(&ok);
    if (!ok || row < 0 || row >= static_cast<int>(items.size()))
        return;
    items[static_cast<size_t>(row)]->setSelected(sender->isChecked());
    notify();
}

int ItemListController::selectedRow() const
{
    if (!table->selectionModel())
        return -1;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// The clicked row wins because a right click may land on a row other than the selected one.
int ItemListController::actionRow() const { return m_clickedRow >= 0 ? m_clickedRow : selectedRow(); }

void ItemListController::revealClicked()
{
    const int row = actionRow();
    if (row < 0 || row >= static_cast<int>(items.size()))
        return;
    if (reveal)
        reveal({items[static_cast<size_t>(row)]->path});
}

void ItemListController::copyPath()
{
    const int row = actionRow();
    if (row < 0 || row >= static_cast<int>(items.size()))
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(items[static_cast<size_t>(row)]->path));
}

void ItemListController::revealSelected()
{
    std::vector<std::string> paths;
    const int row = selectedRow();
    if (row >= 0 && row < static_cast<int>(items.size())) {
        // A selected row takes precedence even when other items are checked; the check marks count
        // only when no row is selected.
        paths.push_back(items[static_cast<size_t>(row)]->path);
    } else {
        for (const FoundItemRef& item : items)
            if (item->selected())
                paths.push_back(item->path);
    }
    if (!paths.empty() && reveal)
        reveal(paths);
}

std::vector<FoundItemRef> ItemListController::selectedItems() const
{
    std::vector<FoundItemRef> out;
    for (const FoundItemRef& item : items)
        if (item->selected())
            out.push_back(item);
    return out;
}

int64_t ItemListController::selectedBytes() const
{
    int64_t total = 0;
    // While sizesPending is true this sum is still incomplete and can grow with the next measured
    // size.
    for (const FoundItemRef& item : items)
        if (item->selected())
            total += item->size().value_or(0);
    return total;
}

bool ItemListController::sizesPending() const
{
    return std::any_of(items.begin(), items.end(),
                       [](const FoundItemRef& item) { return item->selected() && !item->size(); });
}

void ItemListController::notify()
{
    // Calling an empty std::function would throw, and an owner need not set one.
    if (onSelectionChange)
        onSelectionChange();
}
