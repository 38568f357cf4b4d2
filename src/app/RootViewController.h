#pragma once

#include "app/SystemInfo.h"
#include "ui/PillView.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <optional>
#include <string>
#include <utility>

class AppsViewController;
class CleaningViewController;
class MemoryViewController;
class OrphansViewController;
class QTabWidget;
class QVBoxLayout;
class TemperatureViewController;

// The main window's content: a header with the application's name, the machine's facts and the pills,
// the Full Disk Access notice while access is missing, and the five tabs.
class RootViewController : public ViewController {
    Q_OBJECT
public:
    explicit RootViewController(QObject* parent = nullptr);
    ~RootViewController() override;

    // The tab identifiers (Portuguese titles, also the keys of their labels), in order.
    static const std::vector<std::string>& tabTitles();

    // "OCLP[ version][ · root patches ativos]", for a machine that uses the patcher.
    static std::string oclpPillText(const SystemInfo& info);
    // Name, CPU, memory and system joined by " · ", and the tooltip: model and cores.
    static std::string subtitleText(const SystemInfo& info);
    static std::string subtitleToolTip(const SystemInfo& info);
    // The CPU pill for a temperature sample's CPU value: "CPU 72 °C" in its temperature colour, or the
    // grey "CPU —" without one.
    static std::pair<std::string, SystemColor> cpuPill(std::optional<double> cpu);

    AppsViewController* apps;
    OrphansViewController* orphans;
    CleaningViewController* caches;
    MemoryViewController* memory;
    TemperatureViewController* temperature;
    // Grey "CPU —" and "RAM —" until the monitors deliver samples.
    PillView* tempPill;
    PillView* ramPill;

    // The Full Disk Access notice while it is shown.
    QWidget* fdaBar() const { return m_fdaBar; }
    QTabWidget* tabView() const { return m_tabs; }

    // The notice bar's actions.
    void openFDA();
    void recheckFDA();

protected:
    void loadView() override;

private:
    // The parts of the screen loadView builds, top to bottom, and the monitors the pills follow.
    QWidget* makeHeader();
    QTabWidget* makeTabView();
    QWidget* makeFDABar();
    void observeMonitors();

    QPointer<QWidget> m_fdaBar;
    std::vector<QPointer<PillView>> m_pills;
    QTabWidget* m_tabs = nullptr;
    QVBoxLayout* m_stack = nullptr;
};
