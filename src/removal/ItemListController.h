#pragma once

#include "platform/SerialQueue.h"
#include "removal/FoundItem.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QMenu;
class TableView;
class ListModel;

// The checkable table of removable items that each removal tab shows below its controls: check box,
// icon with name and path, place, confidence and reason, size. Sizes still missing are measured on the
// list's own queue while the list stays usable. Main thread only, but for the measuring.
class ItemListController : public QObject {
    Q_OBJECT
public:
    explicit ItemListController(QObject* parent = nullptr);
    ~ItemListController() override;

    // The table scrolls itself: the scroll view the owner places and the table are one widget.
    QWidget* const scrollView;
    TableView* const table;

    // The listed items in display order; the owners read it, only the list writes it.
    std::vector<FoundItemRef> items;
    // Called after every change of the items, of a check mark or of a size.
    std::function<void()> onSelectionChange;
    // Number of the current item set; a size measured for an earlier set is dropped.
    int generation = 0;
    std::unique_ptr<SerialQueue> sizeQueue;
    bool resortPending = false;

    // What the list reaches outside itself; tests replace them. `measure` runs on the size queue and
    // is taken along when a set starts.
    std::function<int64_t(const std::string& path)> measure;
    std::function<void(const std::vector<std::string>& paths)> reveal;
    // Arriving sizes re-sort a size-sorted list at most once per this delay.
    std::chrono::milliseconds resortDelay {400};

    // Replaces the list, sorted by the table's sort order, and measures the missing sizes.
    void set(const std::vector<FoundItemRef>& items);
    void setAll(bool selected);
    // The selected row's item, or else every checked item, shown in the file manager.
    void revealSelected();

    std::vector<FoundItemRef> selectedItems() const;
    // The checked items' sizes, a missing size counting 0.
    int64_t selectedBytes() const;
    // Some checked item has no size yet.
    bool sizesPending() const;

    // Row actions: the clicked row (double click, context menu), else the selected row.
    void revealClicked();
    void copyPath();
    // A row's check box was clicked; its "tag" property holds the row.
    void toggle(QAbstractButton* sender);

    // "Revelar no Finder" and "Copiar caminho".
    QMenu* menu() const { return m_menu; }

    // The items in the table's sort order: by name, place or size; missing sizes last either way, and
    // equal keys keep the given order.
    std::vector<FoundItemRef> sorted(const std::vector<FoundItemRef>& items) const;

private:
    void configureTable();
    QWidget* cell(const QString& column, int row);
    void sizeArrived(const FoundItemRef& item, int64_t size);
    void scheduleResort();
    void resort();
    int actionRow() const;
    int selectedRow() const;
    void notify();

    ListModel* m_model;
    QMenu* m_menu;
    QPointer<TableView> m_table;
    int m_clickedRow = -1;
};
