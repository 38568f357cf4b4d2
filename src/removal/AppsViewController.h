#pragma once

#include "platform/SerialQueue.h"
#include "removal/AppsModel.h"
#include "removal/FoundItem.h"
#include "removal/InstalledApp.h"
#include "removal/Remover.h"
#include "ui/ViewController.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ItemListController;
class Label;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMimeData;
class QPushButton;
class Spinner;
class TableView;
class ListModel;

// The uninstall tab: the installed applications on the left (live filter, refresh, choose from any
// folder, drop an .app), the chosen application's details and its bundle and leftovers on the right,
// removed to the Trash after a confirmation sheet. Catalogue, searches and removals run on the tab's
// work queue, application sizes on a background queue; every result comes back on the main thread.
class AppsViewController : public ViewController {
    Q_OBJECT
public:
    explicit AppsViewController(QObject* parent = nullptr);
    ~AppsViewController() override;

    // What the tab reaches outside itself. The defaults are the real ones; tests replace pieces. The
    // functions a job needs are taken along when it starts, so they are never read on two threads.
    struct Services {
        std::function<std::vector<InstalledAppRef>()> scanCatalog;
        std::function<InstalledAppRef(const std::string& url)> makeApp;
        std::function<std::vector<FoundItemRef>(const SearchTerms& terms)> findLeftovers;
        std::function<RemovalResult(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate,
                                    bool allowOCLP)>
            remove;
        std::function<int64_t(const std::string& path)> measure;
        // Runs an application-modal alert and answers the pressed button's position.
        std::function<int(QMessageBox& alert)> runModal;
        std::function<void()> beep;
    };
    static Services defaultServices();
    Services services;
    // Arriving sizes re-sort a size-sorted table at most once per this delay.
    std::chrono::milliseconds resortDelay {1000};

    // What the tab decided: the catalogue, its rows and the chosen application.
    const AppsModel& model() const { return m_apps; }
    // The chosen application's bundle and leftovers.
    ItemListController& itemList() const { return *list; }

    // Loads the catalogue on the work queue, keeping measured sizes, and then selects the application
    // at the path (or, without one, the one TIDELARK_APP names).
    void reloadApps(const std::optional<std::string>& selectPath);
    void refreshClicked();
    // The open panel, as a sheet: a folder dialog that takes an .app bundle.
    void chooseApp();
    void selectAllItems();
    void selectNoItems();
    void reveal();
    void removeClicked();
    // Selects the listed application at the path, or adds the bundle at the top of the list.
    void open(const std::string& appURL);
    // The first file URL of a drag that names an .app bundle, as raw path bytes.
    static std::optional<std::string> droppedApp(const QMimeData* data);

protected:
    void loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Building the views (AppsViewController.cpp).
    QWidget* buildLeft();
    QWidget* buildRight();
    QWidget* appCell(const QString& column, int row);
    void showDetails(const InstalledApp* app);
    void updateDetailInfo();
    void updateTotals();

    // The list, its filter, its sizes and opening bundles (AppsViewControllerList.cpp).
    std::optional<AppsModel::Sort> sort() const;
    void applyFilter();
    void computeAppSizes(const std::vector<InstalledAppRef>& list);
    void scheduleResort();
    void selectRow(int row, bool scroll);
    int selectedRow() const;
    void tableViewSelectionDidChange();

    // Searching and removing (AppsViewControllerFlows.cpp).
    // Chooses an application (or none) and searches its leftovers.
    void select(const InstalledAppRef& app);
    void performRemoval(const InstalledAppRef& app, const std::vector<FoundItemRef>& items, bool uninstalling);

    AppsModel m_apps;
    std::unique_ptr<SerialQueue> workQueue;
    std::unique_ptr<SerialQueue> appSizeQueue;
    ItemListController* const list;

    // The views, made when the view loads.
    QLineEdit* search = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* chooseButton = nullptr;
    QWidget* appsScroll = nullptr;
    TableView* appsTable = nullptr;
    Label* appsCount = nullptr;
    QLabel* detailIcon = nullptr;
    Label* detailName = nullptr;
    Label* detailInfo = nullptr;
    Label* detailPath = nullptr;
    QLabel* warning = nullptr;
    Spinner* spinner = nullptr;
    Label* scanStatus = nullptr;
    Label* totalLabel = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* selectNoneButton = nullptr;
    QPushButton* revealButton = nullptr;
    QWidget* leftPane = nullptr;

    ListModel* m_model = nullptr;
    QObject* m_dropTarget = nullptr;  // the table's viewport, which takes dropped bundles
    bool m_reloading = false;  // a reload of the rows is changing the table's selection
    int m_removals = 0;        // removals running: the remove button stays off meanwhile
};
