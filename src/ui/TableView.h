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
    };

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

    // The cell widget shown at the row and column, or nullptr.
    QWidget* cellWidget(int row, int column) const;
    int recycledCount() const { return static_cast<int>(m_recycled.size()); }

    void setModel(QAbstractItemModel* model) override;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void recycleAll();
    void recycle(QWidget* cell);
    void layoutCells();

    std::vector<Column> m_columns;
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
