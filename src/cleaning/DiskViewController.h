#pragma once

#include "cleaning/DiskScanner.h"
#include "cleaning/DiskViewModel.h"
#include "platform/SerialQueue.h"
#include "ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BarView;
class Label;
class ListModel;
class QComboBox;
class QMenu;
class QPushButton;
class Spinner;
class TableView;

// The disk view: how full each volume is, an analysis of a volume or a chosen folder on the view's own
// queue, and the result browsed folder by folder with advice on each row. Nothing is removed here. The
// decisions are the model's; this class shows them and runs the scans.
class DiskViewController : public ViewController {
    Q_OBJECT
public:
    // What the view reaches outside itself; the defaults are the real ones, tests replace pieces.
    struct Services {
        std::function<std::vector<DiskScanner::Volume>()> volumes;
        // Runs on the view's queue; the callbacks may be called from any of the scan's threads.
        std::function<std::shared_ptr<DiskNode>(const std::string& root, int64_t bigFile,
                                                const DiskScanner::Progress& progress,
                                                const DiskScanner::Cancelled& cancelled)>
            scan;
        std::function<bool()> hasFullDiskAccess;
        std::function<void(const std::vector<std::string>& paths)> reveal;
        std::shared_ptr<MonotonicClock> clock;
    };
    static Services defaultServices();

    explicit DiskViewController(QObject* parent = nullptr, Services services = defaultServices());
    ~DiskViewController() override;

    const DiskViewModel& model() const { return m_model; }

    // Measures the folder (a volume's mount point when `volume` is given) and shows it.
    void analyze(const std::string& path, const std::optional<DiskScanner::Volume>& volume);
    // "Analisar", or "Parar" while measuring.
    void analyzeClicked();
    void chooseFolder();
    void volumeChanged();
    void goUp();
    // Double click and "Abrir": the clicked row, else the selected one.
    void openRow();
    void revealClicked();
    void copyPath();

    // The views, made when the view loads.
    QComboBox* volumePopup = nullptr;
    BarView* usageBar = nullptr;
    Label* usageLabel = nullptr;
    Spinner* spinner = nullptr;
    Label* status = nullptr;
    Label* pathLabel = nullptr;
    Label* folderTotal = nullptr;
    QPushButton* analyzeButton = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* revealButton = nullptr;
    TableView* table = nullptr;

protected:
    void loadView() override;
    // Keys of the table: Return opens the selected row, Backspace and Alt+Left go back. While the table
    // has the focus "Analisar" is not the default, so Return never throws the browsed result away.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeTopRow();
    QWidget* makeNavigationRow(QWidget* page);
    QWidget* makeTable();
    void reloadVolumes();
    void finished(int generation, std::shared_ptr<DiskNode> result);
    void measured(int generation, const std::shared_ptr<DiskNode>& node, std::shared_ptr<DiskNode> result);
    void refreshState();
    void showCurrent();
    void updateNav();
    std::optional<size_t> clicked() const;
    QWidget* cell(const QString& column, int row);

    Services m_services;
    DiskViewModel m_model;
    std::unique_ptr<SerialQueue> m_workQueue;
    ListModel* m_tableModel = nullptr;
    QMenu* m_menu = nullptr;
    int m_clickedRow = -1;
};
