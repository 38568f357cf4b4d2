#include "ui/TableView.h"

#include <QHeaderView>
#include <QScrollBar>

TableView::TableView(std::vector<Column> columns, int rowHeight, QWidget* parent)
    : QTableView(parent), m_columns(std::move(columns))
{
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::StyledPanel);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    // Each column keeps its own minimum width; the header has only one for all.
    horizontalHeader()->setMinimumSectionSize(1);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (logical >= 0 && logical < static_cast<int>(m_columns.size()) && size < m_columns[logical].minWidth)
            horizontalHeader()->resizeSection(logical, m_columns[logical].minWidth);
        layoutCells();
    });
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
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::rowsInserted, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::rowsMoved, this, &TableView::reloadCells);
        connect(model, &QAbstractItemModel::dataChanged, this, &TableView::reloadCells);
    }
    // First column only: the first column takes the free width, the others keep theirs.
    QHeaderView* header = horizontalHeader();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        header->setSectionResizeMode(static_cast<int>(i), i == 0 ? QHeaderView::Stretch : QHeaderView::Interactive);
        header->resizeSection(static_cast<int>(i), m_columns[i].width);
    }
    reloadCells();
}

QWidget* TableView::cellWidget(int row, int column) const
{
    const auto it = m_shown.find({row, column});
    return it == m_shown.end() ? nullptr : it->second;
}

void TableView::recycle(QWidget* cell)
{
    cell->hide();
    m_recycled.emplace(cell->objectName(), cell);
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
    if (m_layingOut || !model())
        return;
    m_layingOut = true;
    const int rows = model()->rowCount();
    const int columns = model()->columnCount();
    int top = rowAt(0);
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
            for (int column = 0; column < columns && column < static_cast<int>(m_columns.size()); ++column) {
                QWidget*& cell = m_shown[{row, column}];
                if (!cell) {
                    cell = m_provider(*this, m_columns[column].id, row);
                    if (!cell) {
                        m_shown.erase({row, column});
                        continue;
                    }
                    if (cell->parentWidget() != viewport())
                        cell->setParent(viewport());
                }
                cell->setGeometry(visualRect(model()->index(row, column)));
                cell->show();
            }
        }
    }
    m_layingOut = false;
}

void TableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    layoutCells();
}

void TableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    layoutCells();
}

void TableView::updateGeometries()
{
    QTableView::updateGeometries();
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
