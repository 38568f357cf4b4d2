#pragma once

#include "cleaning/CacheGroup.h"
#include "platform/RunningApps.h"
#include "platform/SerialQueue.h"
#include "removal/Remover.h"
#include "ui/ViewController.h"

#include <QIcon>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Label;
class QAbstractButton;
class QMenu;
class QMessageBox;
class QPushButton;
class ListModel;
class Spinner;
class TableView;

// The "Caches de apps" pane: scans for caches on its first appearance, one row per group, measures the
// groups on a second queue while the table stays usable, asks before cleaning cookies, and moves the
// ticked groups to the Trash after a sheet that offers to skip or quit the open applications. Scans and
// removals run on "tidelark.caches", sizes on "tidelark.cachesizes"; every result comes back on the main
// thread, which alone owns the groups.
class CachesViewController : public ViewController {
    Q_OBJECT
public:
    explicit CachesViewController(QObject* parent = nullptr);
    ~CachesViewController() override;

    // What the pane reaches outside itself. The defaults are the real ones; tests replace pieces. A job
    // takes the functions it needs along when it starts.
    struct Services {
        std::function<std::vector<CacheGroupRef>()> scan;  // on the work queue
        std::function<int64_t(const std::string& path)> measure;  // on the size queue
        std::function<RemovalResult(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate,
                                    bool allowOCLP)>
            remove;                                                              // on the work queue
        std::function<void(const std::set<CacheCleaner::AfterClean>&)> finish;  // on the work queue
        // On the main thread, and on `appsQueue` while the pane is shown.
        std::function<std::vector<RunningApps::App>()> runningApps;
        // Where the open applications are looked at while the pane is shown; the main thread when null.
        SerialQueue* appsQueue = nullptr;
        std::function<void(const std::vector<std::string>& paths)> reveal;
        // Runs an application-modal alert and answers the pressed button's position.
        std::function<int(QMessageBox& alert)> runModal;
        std::function<void()> beep;
    };
    static Services defaultServices();
    Services services;
    // Arriving sizes re-sort a size-sorted table at most once per this delay.
    std::chrono::milliseconds resortDelay {400};
    // How often the open applications are compared with the last look.
    static constexpr double kAppsPollInterval = 2.0;

    const std::vector<CacheGroupRef>& groups() const { return m_groups; }
    bool isBusy() const { return m_busy; }
    bool scannedOnce() const { return m_scannedOnce; }

    // Actions of the pane's buttons, menu and cells.
    void viewDidAppear();
    void scanClicked();
    void selectAllClicked();
    void selectNoneClicked();
    void revealClicked();
    void showFolders();
    void cleanClicked();
    // The open applications changed: the status column is asked again.
    void appsChanged();

protected:
    void loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeTable();
    QWidget* makeFooter();
    QWidget* cell(const QString& column, int row);
    QIcon icon(const CacheGroup& group);
    bool isRunning(const CacheGroup& group) const;
    // What a look at the open applications found that differs from the look before.
    void appsSeen(std::vector<RunningApps::App> running);
    void refreshRunning();
    void updateTotals();
    void scan(std::function<void()> completion);
    void setBusy(bool busy, const std::string& text = {});
    void computeSizes(int generation);
    void scheduleResort();
    void resort();
    void reloadRow(int row);
    void reloadSizeCell(int row);
    int rowOf(const CacheGroupRef& group) const;
    int actionRow() const;
    int selectedRow() const;
    void toggle(QAbstractButton* box);
    void toggleCookies(QAbstractButton* box);
    void clean(const std::vector<CacheGroupRef>& groups, const std::vector<CacheGroupRef>& quitting);

    std::vector<CacheGroupRef> m_groups;
    int m_generation = 0;
    bool m_busy = false;
    bool m_scannedOnce = false;
    bool m_resortPending = false;
    std::unique_ptr<SerialQueue> m_workQueue;
    std::unique_ptr<SerialQueue> m_sizeQueue;
    std::vector<RunningApps::App> m_running;
    std::map<const CacheGroup*, QIcon> m_icons;

    Label* m_bigLabel = nullptr;
    Label* m_summary = nullptr;
    Spinner* m_spinner = nullptr;
    Label* m_totalLabel = nullptr;
    TableView* m_table = nullptr;
    ListModel* m_model = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_cleanButton = nullptr;
    QMenu* m_menu = nullptr;
    int m_clickedRow = -1;
};
