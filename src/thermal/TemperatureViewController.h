#pragma once

#include "thermal/TempSnapshot.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

class FanBarView;
class FanControl;
class GraphView;
class HeatGuard;
class Label;
class ListModel;
class PillView;
class QCheckBox;
class QComboBox;
class QMessageBox;
class QPushButton;
class TableView;
class TemperatureMonitor;

// The temperature tab: the CPU reading with its status, source and session statistics, the fan card with
// its controls, the applications heating the machine with the button that holds the busiest back, the
// history graph and every sensor. It shows what the temperature monitor and the fan
// controller decided (through the tab's model); it decides nothing itself.
class TemperatureViewController : public ViewController {
    Q_OBJECT
public:
    struct Options {
        TemperatureMonitor* monitor = nullptr;      // the shared monitor when null
        FanControl* fans = nullptr;                 // the shared fan controller when null
        HeatGuard* heat = nullptr;                  // the shared heat guard when null
        // Runs a modal alert; QMessageBox::exec when empty.
        std::function<void(QMessageBox&)> runModal;
        // Shows or hides the menu-bar item; the application's item when empty.
        std::function<void(bool)> setMenuBarVisible;
    };

    explicit TemperatureViewController(QObject* parent = nullptr);
    TemperatureViewController(Options options, QObject* parent);
    ~TemperatureViewController() override;

    // The views the tab shows (built by loadView).
    Label* bigLabel = nullptr;
    PillView* statusPill = nullptr;
    Label* sourceLabel = nullptr;
    Label* statsLabel = nullptr;
    QWidget* fanCard = nullptr;
    Label* fanValue = nullptr;
    Label* fanRange = nullptr;
    FanBarView* fanBar = nullptr;
    Label* fanAlert = nullptr;
    Label* fanMode = nullptr;
    QPushButton* fanMinus = nullptr;
    QPushButton* fanPlus = nullptr;
    QPushButton* fanAuto = nullptr;
    QPushButton* fanActivate = nullptr;
    QCheckBox* fanSmartBox = nullptr;
    Label* heatLabel = nullptr;
    Label* heatTitle = nullptr;
    Label* heatNote = nullptr;
    QPushButton* heatButton = nullptr;
    QWidget* heatCard = nullptr;
    GraphView* graph = nullptr;
    TableView* sensorsTable = nullptr;
    QCheckBox* menuBarBox = nullptr;
    QComboBox* intervalPopup = nullptr;

    // The table's rows, sorted.
    const std::vector<SensorReading>& sensors() const { return m_sensors; }

protected:
    void loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the screen loadView puts together.
    QWidget* loadHeaderCard();
    QWidget* loadFanCard();
    QWidget* loadHeatCard();
    QWidget* loadHistoryAndSensors();

    void update(const std::optional<TempSnapshot>& snapshot);
    void updateFanCard(const std::optional<TempSnapshot>& snapshot);
    void refreshFanControls();
    void applyFanControls();
    void styleFanCard(bool hot);
    void fanActivateClicked();
    void refreshHeat();
    void heatButtonClicked();
    QWidget* sensorCell(const QString& column, int row);

    Options m_options;
    std::optional<TempSnapshot> m_lastSnap;
    bool m_behind = false;     // a sample came while the tab was hidden
    bool m_askingEverySample = false;
    std::vector<SensorReading> m_sensors;
    ListModel* m_model = nullptr;
    QPointer<TableView> m_table;  // the table may go with the window before this controller
};
