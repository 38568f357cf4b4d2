#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <map>
#include <vector>

// A table whose cells are widgets, made by its owner for the visible rows only and recycled when they
// scroll out of sight or the data is reloaded.
class TableView : public QTableView {
    Q_OBJECT
public:
    struct Column {
        QString id;
        QString title;  // shown as it is (already translated)
        int width = 100;
        int minWidth = 40;
        bool resizable = true;
    };

    // One sort order: a key the owner understands and its direction.
    struct SortDescriptor {
        QString key;
        bool ascending = true;
        bool operator==(const SortDescriptor&) const = default;
    };

    // How the columns share a change of the table's width: the first column takes all of it, or every
    // resizable column a part in proportion to its width.
    enum class ColumnResizing { firstColumnOnly, uniform };

    TableView(std::vector<Column> columns, int rowHeight, QWidget* parent = nullptr);

    const std::vector<Column>& columns() const { return m_columns; }
    // The index of the column with the identifier, or -1.
    int columnIndex(const QString& id) const;

    // Makes the cell of one visible row and column, usually through reuse(); nullptr leaves the cell
    // to the model's own text.
    using CellProvider = std::function<QWidget*(TableView& table, const QString& columnId, int row)>;
    void setCellProvider(CellProvider provider);

    // A recycled cell made under the same identifier when one of type T is waiting, else a new one
    // from `make`, tagged with the identifier ("cell." followed by `id`).
    template <typename T, typename Make>
    T* reuse(const QString& id, Make&& make)
    {
        const QString key = QStringLiteral("cell.") + id;
        auto [first, last] = m_recycled.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (T* cell = qobject_cast<T*>(it->second)) {
                m_recycled.erase(it);
                return cell;
            }
        }
        T* cell = make();
        cell->setObjectName(key);
        return cell;
    }

    // Asks the provider again for every visible cell (after the data changed).
    void reloadCells();
    // Asks the provider again for one cell, when it is shown; the other cells stay as they are.
    void reloadCell(int row, int column);

    void setColumnResizable(const QString& id, bool resizable);
    void setColumnResizing(ColumnResizing resizing);

    // The sort key a column's header offers, with the direction of its first click; columns without
    // one do not sort. A click on a header whose key leads the descriptors flips that direction;
    // otherwise the column's key goes first with its own direction. Only clicks emit
    // sortDescriptorsChanged.
    void setSortPrototype(const QString& columnId, const SortDescriptor& prototype);
    const std::vector<SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(std::vector<SortDescriptor> descriptors);
    // What a click on the column's header does.
    void clickHeader(int column);

    // The cell widget shown at the row and column, or nullptr.
    QWidget* cellWidget(int row, int column) const;
    int recycledCount() const { return static_cast<int>(m_recycled.size()); }

    void setModel(QAbstractItemModel* model) override;

signals:
    void sortDescriptorsChanged();

protected:
    // Space toggles the check box of the current row, as a click on it does.
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void recycleAll();
    void recycle(QWidget* cell);
    void hideRecycled();
    void layoutCells();
    void applyResizeModes();
    void fitColumns();
    void showSortIndicator();

    std::vector<Column> m_columns;
    ColumnResizing m_resizing = ColumnResizing::firstColumnOnly;
    std::map<QString, SortDescriptor> m_prototypes;  // by column identifier
    std::vector<SortDescriptor> m_sortDescriptors;
    bool m_fitting = false;
    CellProvider m_provider;
    std::map<std::pair<int, int>, QWidget*> m_shown;
    std::multimap<QString, QWidget*> m_recycled;
    bool m_layingOut = false;
};

// The model side of a TableView: its columns and their header titles. Subclasses give rows and data.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(const TableView& table, QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TableView::Column> m_columns;
};

// The model of a table whose rows live with its owner: the owner counts them and reloads the table when
// they change. Every cell is a widget; `text` serves assistive technologies only (a display text would be
// drawn under the cell).
class ListModel : public TableModel {
    Q_OBJECT
public:
    ListModel(const TableView& table, std::function<int()> rows, std::function<QString(int row, int column)> text,
              QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The rows changed: every cell is made again and the row selection is cleared.
    void reload();
    // The rows are the same but their contents changed: every cell is made again, the selection kept.
    void refreshAll();

private:
    std::function<int()> m_rows;
    std::function<QString(int, int)> m_text;
};
