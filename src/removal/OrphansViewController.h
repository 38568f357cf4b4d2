#pragma once

#include "platform/SerialQueue.h"
#include "removal/FoundItem.h"
#include "removal/Remover.h"
#include "ui/ViewController.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ItemListController;
class Label;
class QLineEdit;
class QPushButton;
class Spinner;

// The orphan leftovers tab: on the user's command, a scan of the library folders for files of
// applications that are no longer installed, or a search for one application's files by name or
// identifier. Nothing comes checked; the checked items go to the Trash after a confirmation sheet.
// Scans, searches and removals run one at a time on the tab's queue.
class OrphansViewController : public ViewController {
    Q_OBJECT
public:
    explicit OrphansViewController(QObject* parent = nullptr);
    ~OrphansViewController() override;

    // What the tab reaches outside itself. The defaults are the real ones; tests replace pieces. The
    // functions a job needs are taken along when it starts.
    struct Services {
        // The identifiers of every installed application and of the bundles embedded in them.
        std::function<std::set<std::string>()> installedIDs;
        std::function<std::vector<FoundItemRef>(const std::set<std::string>& installedIDs)> findOrphans;
        std::function<std::vector<FoundItemRef>(const SearchTerms& terms)> findLeftovers;
        std::function<RemovalResult(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate,
                                    bool allowOCLP)>
            remove;
        std::function<void()> beep;
    };
    static Services defaultServices();
    Services services;

    ItemListController* const list;
    std::unique_ptr<SerialQueue> workQueue;
    // A scan, search or removal is running; a second one is refused meanwhile.
    bool busy = false;

    // The views, made when the view loads.
    Spinner* spinner = nullptr;
    Label* status = nullptr;
    QLineEdit* termField = nullptr;
    QPushButton* searchButton = nullptr;
    Label* totalLabel = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* selectNoneButton = nullptr;
    QPushButton* revealButton = nullptr;

    void scanOrphans();
    void searchTerm();
    void selectAllClicked();
    void selectNoneClicked();
    void revealClicked();
    void removeClicked();
    void updateTotals();

protected:
    void loadView() override;

private:
    void start(const std::string& statusText);
    void finish(const std::vector<FoundItemRef>& items, const std::string& empty, const std::string& found);
    // The view is in a window on screen, where sheets can be shown.
};
