#pragma once

#include "memory/MemoryConsumer.h"
#include "memory/MemorySnapshot.h"
#include "memory/MemoryTabModel.h"
#include "platform/RunningApps.h"
#include "platform/SerialQueue.h"
#include "ui/ViewController.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DotView;
class GraphView;
class Label;
class ListModel;
class PillView;
class QButtonGroup;
class QMenu;
class QPushButton;
class TableView;
class UsageBarView;

// The memory tab: memory in use with its pressure, the usage bar and legend, the history graph, and the
// largest consumers by application or by process, which the user may quit; and the purge of cached file
// memory. The list is read every 3 s while the tab is on screen, beside the memory readings; the reads
// the user asks for (a mode change, after a quit) run on the tab's work queue.
class MemoryViewController : public ViewController {
    Q_OBJECT
public:
    explicit MemoryViewController(QObject* parent = nullptr);
    ~MemoryViewController() override;

    // What the tab reaches outside itself. The defaults are the real ones; tests replace pieces.
    struct Services {
        std::function<std::vector<MemoryConsumer>(bool byApp)> consumers;  // off the main thread, one at a time
        std::function<std::optional<MemorySnapshot>()> readSnapshot;
        std::function<void(std::function<void(bool success, std::optional<std::string> message)>)> purge;
        std::function<void(const std::string& path)> reveal;
        // While the tab is shown, the list is read every 3 s on the sampling queue, in the wake-ups of
        // the memory readings; without it, on the tab's work queue, timed by the main thread's timers.
        bool listOnSamplingQueue = true;
    };
    static Services defaultServices();
    Services services;

    // Waits of the flows, in milliseconds.
    struct Delays {
        int refreshAfterQuit = 1500;
        int forceQuitOffer = 6000;
        int refreshAfterForceQuit = 1000;
        int afterPurge = 1000;
    };
    Delays delays;

    // The rows shown (at most 200) and the physical memory of the last reading.
    const std::vector<MemoryConsumer>& consumers() const { return m_consumers; }
    // 0 by application, 1 by process.
    int groupMode() const;

    // The actions.
    void setGroupMode(int segment);
    void quitClicked();
    void freeClicked();
    void revealClicked();
    // Reads the list again when the tab is on screen and no reading runs.
    void refreshList();

protected:
    void loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the screen, top to bottom.
    QWidget* makeHeader();
    QWidget* makeLegend();
    GraphView* makeGraph();
    QWidget* makeListHeader(QWidget* root);
    QWidget* makeTable();

    void modeChanged();
    void listed(MemoryTabModel::Listing listing, std::vector<MemoryTabModel::RowLook> looks, bool byApp,
                uint64_t total);
    void apply(MemoryTabModel::Listing listing, std::vector<MemoryTabModel::RowLook> looks, bool byApp);
    void update(const std::optional<MemorySnapshot>& reading);
    void updateQuitButton();
    QWidget* cell(const QString& column, int row);
    int selectedRow() const;
    int actionRow() const;
    void quitApp(const RunningApps::App& app, const MemoryConsumer& row);
    void offerForceQuit(std::shared_ptr<RunningApps::Handle> handle, const std::string& name);
    void purgeFinished(const MemorySnapshot& before, QWidget* window, bool success,
                       const std::optional<std::string>& message);

    Label* m_bigLabel = nullptr;
    PillView* m_pressurePill = nullptr;
    Label* m_detailLabel = nullptr;
    Label* m_adviceLabel = nullptr;
    Label* m_swapLabel = nullptr;
    UsageBarView* m_usageBar = nullptr;
    std::vector<Label*> m_legendValues;
    GraphView* m_graph = nullptr;
    QButtonGroup* m_modeControl = nullptr;
    Label* m_listStatus = nullptr;
    QPushButton* m_quitButton = nullptr;
    QPushButton* m_freeButton = nullptr;
    TableView* m_table = nullptr;
    ListModel* m_model = nullptr;
    QMenu* m_menu = nullptr;

    std::vector<MemoryConsumer> m_consumers;
    std::vector<MemoryTabModel::RowLook> m_looks;   // what each row shows now
    std::optional<MemoryTabModel::Header> m_shownHeader;
    std::vector<int> m_barSteps;                    // the usage bar as drawn
    bool m_headerBehind = false;                    // a reading came while another tab was shown
    uint64_t m_total = 0;
    bool m_loading = false;
    int m_clickedRow = -1;
    // What the list's timed look needs from the main thread, and a count of the listings the main thread
    // read itself (each makes the next timed look hand its rows over, changed or not).
    struct ListState {
        std::atomic<bool> byApp {true};
        std::atomic<uint64_t> total {0};
        std::atomic<int> mainListings {0};
        // Held by every read of the list; set once the tab is gone, after which none reads.
        std::mutex looking;
        bool gone = false;

        // The list, read through `consumers` under `looking`; nothing once the tab is gone.
        std::optional<MemoryTabModel::Listing> read(
            const std::function<std::vector<MemoryConsumer>(bool byApp)>& consumers, bool byApp);
    };
    std::shared_ptr<ListState> m_listState = std::make_shared<ListState>();
    std::unique_ptr<SerialQueue> m_workQueue;
};
