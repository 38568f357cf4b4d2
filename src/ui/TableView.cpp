/*
 * Shows a table whose visible cells are widgets placed over a model's rows, and supplies the
 * models behind it. Scrolling, resizing and the model's signals lead to layoutCells, which pools
 * the widgets that left the view, asks the provider for missing ones and places them. Between
 * calls a widget is either in m_shown or in m_recycled, or has been handed out by reuse. The sort
 * state lives in m_sortDescriptors, and the header's arrow is drawn from it. Column widths live in
 * the header, which has no sections until a model is set, so setModel applies them.
 */
#include "ui/TableView.h"

#include "ui/Appearance.h"
#include "ui/CheckCell.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

TableView::TableView(std::vector<Column> columns, int rowHeight, QWidget* parent)
    : QTableView(parent), m_columns(std::move(columns))
{
    // Tab moves on to the next control; the arrows move inside the table.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    // A light tint marks the selected row, so the cells' own text colours stay readable on it.
    QPalette tinted = palette();
    const QColor tint = Appearance::color(SystemColor::blue, Appearance::effective(this), 0.25);
    // Both groups get the same colours, so the selected row looks the same when the window is not
    // active.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        tinted.setColor(group, QPalette::Highlight, tint);
        tinted.setColor(group, QPalette::HighlightedText, tinted.color(group, QPalette::Text));
    }
    setPalette(tinted);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::StyledPanel);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    // Each column keeps its own minimum width; the header has only one for all.
    horizontalHeader()->setMinimumSectionSize(1);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {

        // resizeSection emits sectionResized again. With a minimum of 40, a drag to 25 leads to a
        // second signal with 40, which passes this test and ends the recursion.
        if (logical >= 0 && logical < static_cast<int>(m_columns.size()) && size < m_columns[logical].minWidth)
            horizontalHeader()->resizeSection(logical, m_columns[logical].minWidth);
        layoutCells();
    });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TableView::clickHeader);
}

void TableView::setColumnResizable(const QString& id, bool resizable)
{
    const int index = columnIndex(id);
    if (index < 0)
        return;
    m_columns[static_cast<size_t>(index)].resizable = resizable;
    applyResizeModes();
}

void TableView::setColumnResizing(ColumnResizing resizing)
{
    m_resizing = resizing;
    applyResizeModes();
}

void TableView::applyResizeModes()
{
    QHeaderView* header = horizontalHeader();
    // Without a model the header has no sections to set; setModel calls this again, so choices
    // made earlier still take effect.
    if (!model())
        return;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const int section = static_cast<int>(i);
        QHeaderView::ResizeMode mode = m_columns[i].resizable ? QHeaderView::Interactive : QHeaderView::Fixed;
        if (m_resizing == ColumnResizing::firstColumnOnly && i == 0)
            mode = QHeaderView::Stretch;
        // A column that stops stretching, or stops being resizable, goes back to its own width.
        const bool wasStretching = header->sectionResizeMode(section) == QHeaderView::Stretch;
        // The old mode has to be read before this line replaces it.
        header->setSectionResizeMode(section, mode);
        if (mode == QHeaderView::Fixed || (wasStretching && mode != QHeaderView::Stretch))
            header->resizeSection(section, m_columns[i].width);
    }
    fitColumns();
}

void TableView::fitColumns()
{
    if (m_resizing != ColumnResizing::uniform || m_fitting || !model())
        return;
    QHeaderView* header = horizontalHeader();
    const int available = viewport()->width();
    int total = 0;
    int flexible = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        total += header->sectionSize(static_cast<int>(i));
        if (m_columns[i].resizable)
            flexible += header->sectionSize(static_cast<int>(i));
    }
    if (available <= 0 || flexible <= 0 || total == available)
        return;
    // Blocks a nested fit, which would measure widths that are only partly changed.
    m_fitting = true;
    // Every resizable column takes its share of the change, in proportion to its width.
    int remaining = available - total;
    int lastFlexible = -1;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].resizable)
            lastFlexible = static_cast<int>(i);
    const int change = remaining;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (!m_columns[i].resizable)
            continue;
        const int section = static_cast<int>(i);
        const int size = header->sectionSize(section);
        // The last resizable column takes what integer division left over. With 500 available and
        // widths of 100 (fixed), 100 and 200, change is 100 and flexible 300: the second column
        // gains 33 and the third the remaining 67, which makes 500 exactly. The product is worked
        // out in long long so that it can't overflow an int.
        int delta = section == lastFlexible ? remaining
                                            : static_cast<int>(static_cast<long long>(change) * size / flexible);
        // A column stopped by its minimum shrinks by less than its share. Subtracting the real
        // change passes the shortfall on to the last resizable column, which may stop at its own
        // minimum too, so the columns can still end up wider than the viewport.
        const int wanted = std::max(m_columns[i].minWidth, size + delta);
        remaining -= wanted - size;
        header->resizeSection(section, wanted);
    }
    m_fitting = false;
}

void TableView::setSortPrototype(const QString& columnId, const SortDescriptor& prototype)
{
    m_prototypes[columnId] = prototype;
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    showSortIndicator();
}

void TableView::setSortDescriptors(std::vector<SortDescriptor> descriptors)
{
    m_sortDescriptors = std::move(descriptors);
    showSortIndicator();
}

// Works only on columns with a prototype. The descriptors and the arrow are both up to date before
// the signal goes out, so a receiver can read sortDescriptors directly.
void TableView::clickHeader(int column)
{
    const auto it = column >= 0 && column < static_cast<int>(m_columns.size())
        ? m_prototypes.find(m_columns[static_cast<size_t>(column)].id)
        : m_prototypes.end();
    if (it == m_prototypes.end()) {
        showSortIndicator();  // the header may have moved its arrow by itself
        return;
    }
    if (!m_sortDescriptors.empty() && m_sortDescriptors.front().key == it->second.key) {
        m_sortDescriptors.front().ascending = !m_sortDescriptors.front().ascending;
    } else {
        // Taking the key out first keeps it from appearing twice, and the other orders stay behind
        // it. With name leading size, a click on size gives size, then name, and size starts in
        // its prototype's direction, not the one it had before.
        std::erase_if(m_sortDescriptors, [&](const SortDescriptor& d) { return d.key == it->second.key; });
        m_sortDescriptors.insert(m_sortDescriptors.begin(), it->second);
    }
    showSortIndicator();
    emit sortDescriptorsChanged();
}

void TableView::showSortIndicator()
{
    QHeaderView* header = horizontalHeader();
    // Stays -1 when there are no descriptors or no column offers the leading key; Qt then shows no
    // arrow.
    int section = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    if (!m_sortDescriptors.empty()) {
        for (const auto& [id, prototype] : m_prototypes)
            if (prototype.key == m_sortDescriptors.front().key)
                section = columnIndex(id);
        order = m_sortDescriptors.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    // Setting the arrow would emit the header's sortIndicatorChanged signal, although this only
    // shows a state already decided. The earlier blocking state is put back instead of plain
    // false, so a block set by a caller stays in force.
    const bool blocked = header->blockSignals(true);
    header->setSortIndicator(section, order);
    header->blockSignals(blocked);
}

int TableView::columnIndex(const QString& id) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void TableView::setCellProvider(CellProvider provider)
{
    m_provider = std::move(provider);
    reloadCells();
}

void TableView::setModel(QAbstractItemModel* model)
{
    // Without this, signals from the old model would go on reloading the cells.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (model) {
        // These connections come after the base class has made its own, so the base view has
        // handled a change before the cells are laid out again.
        connect(model, &QAbstractItemModel::modelReset, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::rowsInserted, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::rowsMoved, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::dataChanged, this, &TableView::reloadCells);
    }
    // First column only by default: the first column takes the free width, the others keep theirs.
    QHeaderView* header = horizontalHeader();
    // Widths are set before the modes, so a uniform fit starts from each column's own width.
    for (size_t i = 0; i < m_columns.size(); ++i)
        header->resizeSection(static_cast<int>(i), m_columns[i].width);
    applyResizeModes();
    showSortIndicator();
    reloadCells();
}

QWidget* TableView::cellWidget(int row, int column) const
{
    const auto it = m_shown.find({row, column});
    return it == m_shown.end() ? nullptr : it->second;
}

void TableView::reloadCell(int row, int column)
{
    const auto it = m_shown.find({row, column});
    if (it == m_shown.end())
        return;
    // The widget has to be in the pool before layoutCells runs, so that the provider can take it
    // again for this same cell.
    recycle(it->second);
    m_shown.erase(it);
    layoutCells();
}

void TableView::recycle(QWidget* cell)
{
    // It is hidden once the cells are laid out, unless taken again for another cell by then: the last
    // recycled, still shown, are taken first.
    const QString id = cell->objectName();
    // The lower_bound hint places the cell in front of others with the same identifier, where
    // reuse begins its search. A plain emplace would put it behind them.
    m_recycled.emplace_hint(m_recycled.lower_bound(id), id, cell);
}

void TableView::recycleAll()
{
    for (auto& [key, cell] : m_shown)
        recycle(cell);
    m_shown.clear();
}

void TableView::reloadCells()
{
    recycleAll();
    layoutCells();
}

void TableView::layoutCells()
{
    // The provider, or showing and moving cells, can lead back here; a nested call leaves the work
    // to the pass already running.
    if (m_layingOut)
        return;
    // After setModel(nullptr), reloadCells has moved the shown cells to the pool, so hiding the
    // pool empties the view.
    if (!model()) {
        hideRecycled();
        return;
    }
    m_layingOut = true;
    const int rows = model()->rowCount();
    const int columns = model()->columnCount();
    int top = rowAt(0);
    // rowAt gives -1 where there is no row. With 3 rows in a tall viewport, bottom becomes 2
    // below; with no rows it stays -1, and the loop over rows doesn't run.
    int bottom = rowAt(viewport()->height() - 1);
    if (top < 0)
        top = 0;
    if (bottom < 0)
        bottom = rows - 1;
    // Cells that scrolled out of sight go back to the pool.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (it->first.first < top || it->first.first > bottom || it->first.first >= rows
            || it->first.second >= columns) {
            recycle(it->second);
            it = m_shown.erase(it);
        } else {
            ++it;
        }
    }
    if (m_provider) {
        for (int row = top; row <= bottom && row < rows; ++row) {
            // Only rows are limited to the visible ones: a column scrolled out sideways still gets
            // its cells.
            for (int column = 0; column < columns && column < static_cast<int>(m_columns.size()); ++column) {
                QWidget*& cell = m_shown[{row, column}];
                if (!cell) {
                    cell = m_provider(*this, m_columns[column].id, row);
                    if (!cell) {
                        // The null entry made by the lookup above must go, since recycle would
                        // later use it as a widget. The refusal is not remembered, so the provider
                        // is asked again at the next layout.
                        m_shown.erase({row, column});
                        continue;
                    }
                    // visualRect gives viewport coordinates, so the cell must be the viewport's
                    // child. Changing the parent also hides a widget, which the show call below
                    // makes good.
                    if (cell->parentWidget() != viewport())
                        cell->setParent(viewport());
                }
                cell->setGeometry(visualRect(model()->index(row, column)));
                cell->show();
            }
        }
    }
    // Has to wait until the provider has taken what it wants from the pool.
    hideRecycled();
    m_layingOut = false;
}

void TableView::hideRecycled()
{
    // A cell taken again straight away stays shown: showing a hidden widget asks the display server
    // where the pointer is, a round trip per cell on every reload.
    for (const auto& [id, cell] : m_recycled)
        if (!cell->isHidden())
            cell->hide();
}

void TableView::scrollContentsBy(int dx, int dy)
{
    // The base call moves the headers' offsets, which rowAt and visualRect depend on, so it comes
    // first.
    QTableView::scrollContentsBy(dx, dy);
    layoutCells();
}

void TableView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && current.isValid()) {
        for (int column = 0; column < static_cast<int>(m_columns.size()); ++column) {
            if (auto* cell = qobject_cast<CheckCell*>(cellWidget(current.row(), column))) {
                // The first CheckCell in column order takes the key. A disabled box isn't clicked
                // but still uses up the key, so Space doesn't reach the table's own handling.
                if (cell->box->isEnabled())
                    cell->box->click();
                event->accept();
                return;
            }
        }
    }
    QTableView::keyPressEvent(event);
}

void TableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitColumns();
    layoutCells();
}

void TableView::updateGeometries()
{
    // The base call can change the viewport's width, which the two calls after it read.
    QTableView::updateGeometries();
    fitColumns();
    layoutCells();
}

TableModel::TableModel(const TableView& table, QObject* parent)
    : QAbstractTableModel(parent), m_columns(table.columns())
{
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < static_cast<int>(m_columns.size()))
        return m_columns[section].title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

ListModel::ListModel(const TableView& table, std::function<int()> rows, std::function<QString(int, int)> text,
                     QObject* parent)
    : TableModel(table, parent), m_rows(std::move(rows)), m_text(std::move(text))
{
}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() || !m_rows ? 0 : m_rows(); }

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::AccessibleTextRole || !index.isValid() || index.row() >= rowCount() || !m_text)
        return {};
    return m_text(index.row(), index.column());
}

void ListModel::reload()
{
    // The rows live with the owner, so nothing changes between the two calls; they serve to emit
    // modelReset, which the table answers with reloadCells.
    beginResetModel();
    endResetModel();
}

void ListModel::refreshAll()
{
    const int rows = rowCount();
    // An empty table has no valid index for the range, so nothing is emitted.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}
