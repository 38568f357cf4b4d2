// The temperature tab offscreen, fed by the monitor reading an emulated SMC, by a fan controller
// talking to a scripted service and by a heat guard over a pretend process list.

#include "SmcFixture.h"
#include "TestEnv.h"
#include "ThermalFixtures.h"
#include "platform/MonotonicClock.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "smc/Smc.h"
#include "thermal/FanBarView.h"
#include "thermal/FanControl.h"
#include "thermal/HeatGuard.h"
#include "thermal/TemperatureMonitor.h"
#include "thermal/TemperatureViewController.h"
#include "ui/GraphView.h"
#include "ui/Label.h"
#include "ui/PillView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QLayout>
#include "ui/TableView.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class Tab : public ThermalTesting::ManualLoopTest {
protected:
    void SetUp() override
    {
        ManualLoopTest::SetUp();
        smcFile = SmcFixture::write({"FNum ui8_ 1 02", "F0Ac fpe2 2 1f40", "F0Mn fpe2 2 12c0", "F0Mx fpe2 2 5dc0",
                                     "F1Ac fpe2 2 1f00", "F1Mx fpe2 2 5dc0", "Ts0P sp78 2 1e00", "TC1C sp78 2 4180",
                                     "TG0D sp78 2 3800", "TC0P sp78 2 3e00"});
        SmcFixture::use(smcFile);
        settings->set("tempInterval", PlistValue::makeReal(5));

        // The monitor reads the emulated SMC; the fan service reports one fan.
        TemperatureMonitor::Options mo = ThermalTesting::monitorOptions(*settings);
        mo.pass = SampleGate::Pass::changesOnly;  // as the program's
        monitor = std::make_unique<TemperatureMonitor>(mo);
        service.fans = "0:8000:1200:1200:6000";
        fans = std::make_unique<FanControl>(ThermalTesting::fanOptions(*settings, service, std::make_shared<FakeClock>()));

        // The guard lists the pretend processes and holds or refuses as they say.
        heatQueue = std::make_shared<SerialQueue>("tidelark.heat");
        heat = std::make_unique<HeatGuard>(heatClock, processes.backend(), heatQueue);

        TemperatureViewController::Options to;
        to.monitor = monitor.get();
        to.fans = fans.get();
        to.heat = heat.get();
        to.runModal = [this](QMessageBox& alert) {
            alerts.push_back({alert.icon(), alert.text().toStdString(), alert.informativeText().toStdString(),
                              alert.buttons().size() == 1 ? alert.buttons().front()->text().toStdString() : ""});
        };
        to.setMenuBarVisible = [this](bool show) { menuBar.push_back(show); };
        tab = std::make_unique<TemperatureViewController>(to, nullptr);
        // On screen, as the user looks at it: a hidden tab leaves its samples for when it shows.
        tab->view()->show();
    }
    void TearDown() override
    {
        tab.reset();
        heat.reset();
        heatQueue->sync([] {});
        MainQueue::drain();
        fans.reset();
        monitor.reset();
        ManualLoopTest::TearDown();
        smc_close();
    }

    std::string text(Label* l) { return l->text().toStdString(); }

    // A temperature sample reaches the guard, which lists, and its change reaches the tab.
    void heatSample()
    {
        heat->temperatureUpdated(80);
        heatQueue->sync([] {});
        MainQueue::drain();
    }

    struct Alert {
        QMessageBox::Icon icon;
        std::string title, message, button;
    };

    std::string smcFile;
    ThermalTesting::FakeFanService service;
    std::unique_ptr<TemperatureMonitor> monitor;
    std::unique_ptr<FanControl> fans;
    std::shared_ptr<FakeClock> heatClock = std::make_shared<FakeClock>(1000.0);
    std::shared_ptr<SerialQueue> heatQueue;
    ThermalTesting::PretendProcesses processes;
    std::vector<Alert> alerts;
    std::unique_ptr<HeatGuard> heat;
    std::unique_ptr<TemperatureViewController> tab;
    std::vector<bool> menuBar;
};

TEST_F(Tab, BeforeTheFirstSample)
{
    EXPECT_EQ(text(tab->bigLabel), "—");
    EXPECT_EQ(tab->statusPill->text().toStdString(), "Lendo sensores…");
    EXPECT_EQ(text(tab->statsLabel), "");
    EXPECT_EQ(text(tab->fanValue), "—");
    EXPECT_TRUE(tab->sensors().empty());
    EXPECT_EQ(tab->intervalPopup->currentIndex(), 2);  // 5 s stored
    EXPECT_EQ(text(tab->fanMode), "Controle automático do macOS");
    // Whether the fans can be written is not known before a sample: nothing is offered yet.
    EXPECT_TRUE(tab->fanActivate->isHidden());
    EXPECT_TRUE(tab->fanMinus->isHidden());
    EXPECT_TRUE(tab->fanSmartBox->isHidden());

    // The first sample shows fans whose minimum can be set: activating is offered (not installed, not
    // answering), the steps wait for the service.
    monitor->start();
    MainQueue::drain();
    EXPECT_FALSE(tab->fanActivate->isHidden());
    EXPECT_FALSE(tab->fanSmartBox->isHidden());
    EXPECT_TRUE(tab->fanMinus->isHidden());
}

// A Linux PC's hardware monitors: the fans are read but their speed cannot be set. The tab shows them read
// only, and offers neither installing the service, nor the steps, nor the smart switch, even when a
// service answers.
TEST_F(Tab, FansThatCannotBeWrittenAreShownReadOnly)
{
    const std::string hwmon = TestEnv::makeFolder("hwmon");
    TestEnv::writeFile(hwmon + "/hwmon0/name", "thinkpad\n");
    TestEnv::writeFile(hwmon + "/hwmon0/temp1_input", "61000\n");
    TestEnv::writeFile(hwmon + "/hwmon0/temp1_label", "CPU\n");
    TestEnv::writeFile(hwmon + "/hwmon0/fan1_input", "2100\n");
    TestEnv::writeFile(hwmon + "/hwmon0/fan1_min", "0\n");
    chmod((hwmon + "/hwmon0/fan1_min").c_str(), 0444);
    smc_close();
    unsetenv("TIDELARK_SMC_EMULATOR");
    unsetenv("TIDELARK_APPLESMC_DIR");
    setenv("TIDELARK_HWMON_DIR", hwmon.c_str(), 1);
    struct Restore {
        ~Restore()
        {
            smc_close();
            setenv("TIDELARK_HWMON_DIR", (TestEnv::base() + "/no-hwmon").c_str(), 1);
        }
    } restore;

    monitor->start();
    MainQueue::drain();
    ASSERT_FALSE(tab->sensors().empty());
    EXPECT_EQ(text(tab->fanValue), "2.100 RPM");
    for (bool serviceAnswers : {false, true}) {
        if (serviceAnswers) {
            fans->refreshStatus();
            MainQueue::drain();
        }
        EXPECT_TRUE(tab->fanActivate->isHidden()) << serviceAnswers;
        EXPECT_TRUE(tab->fanMinus->isHidden()) << serviceAnswers;
        EXPECT_TRUE(tab->fanPlus->isHidden()) << serviceAnswers;
        EXPECT_TRUE(tab->fanAuto->isHidden()) << serviceAnswers;
        EXPECT_TRUE(tab->fanSmartBox->isHidden()) << serviceAnswers;
        EXPECT_EQ(text(tab->fanMode), "Ventoinhas só para leitura: este computador não deixa mudar a velocidade delas.");
    }
}

TEST_F(Tab, AHiddenTabShowsTheLastSampleWhenItComesOnScreen)
{
    EXPECT_TRUE(monitor->everySampleWanted());  // shown: the graph draws each sample
    tab->view()->hide();
    EXPECT_FALSE(monitor->everySampleWanted());
    monitor->start();
    MainQueue::drain();
    EXPECT_EQ(text(tab->bigLabel), "—");  // nobody looks at it
    tab->view()->show();
    EXPECT_TRUE(monitor->everySampleWanted());
    EXPECT_EQ(text(tab->bigLabel), "66 °C");
    EXPECT_EQ(tab->statusPill->text().toStdString(), "Morno");

    // Hidden again, unchanged samples stay with the monitor; the graph catches up as the tab shows.
    tab->view()->hide();
    Timers::fireManual();
    Timers::fireManual();
    EXPECT_EQ(MainQueue::drain(), 1);  // the one as the tab stopped asking; the second woke nobody
    EXPECT_EQ(tab->graph->values().size(), 1u);
    tab->view()->show();
    EXPECT_EQ(tab->graph->values(), monitor->history());
    EXPECT_EQ(tab->graph->values().size(), 3u);
}

TEST_F(Tab, ShowsTheSampleAndFollowsTheService)
{
    monitor->start();
    MainQueue::drain();
    EXPECT_EQ(text(tab->bigLabel), "66 °C");  // TC1C, the hottest (and only) core: 65.5
    EXPECT_EQ(tab->statusPill->text().toStdString(), "Morno");
    EXPECT_EQ(text(tab->sourceLabel), "Sensor: Núcleo mais quente (1 núcleos)");
    EXPECT_EQ(text(tab->statsLabel), "Nesta sessão — mín. 66 °C · média 66 °C · máx. 66 °C");
    std::vector<std::string> keys;
    for (const auto& s : tab->sensors())
        keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string> {"TC0P", "TC1C", "TG0D", "Ts0P"}));
    EXPECT_EQ(text(tab->fanValue), "2.000 RPM · 2 ventoinhas");
    EXPECT_EQ(text(tab->fanRange), "Mínimo 1.200 · máximo 6.000 RPM");
    EXPECT_NEAR(tab->fanBar->fraction(), 800.0 / 4800, 1e-9);

    // The service answers: the steps show, activate hides; the range takes the controller's minimum.
    fans->refreshStatus();
    MainQueue::drain();
    EXPECT_TRUE(tab->fanActivate->isHidden());
    EXPECT_FALSE(tab->fanMinus->isHidden());
    EXPECT_FALSE(tab->fanMinus->isEnabled());
    EXPECT_FALSE(tab->fanAuto->isEnabled());
    EXPECT_TRUE(tab->fanPlus->isEnabled());
    EXPECT_EQ(text(tab->fanMode), "Controle automático do macOS");
    tab->fanPlus->click();
    MainQueue::drain();
    EXPECT_EQ(fans->mode(), FanControl::Mode::manual);
    EXPECT_TRUE(tab->fanMinus->isEnabled());
    EXPECT_EQ(text(tab->fanMode), "Manual: mínimo de 1.700 RPM");

    // A failed sample keeps the rest.
    SmcFixture::use(TestEnv::writeFile(TestEnv::makeFolder("smc") + "/smc.txt", "!openfail\n"));
    Timers::fireManual();
    MainQueue::drain();
    EXPECT_EQ(text(tab->bigLabel), "—");
    EXPECT_EQ(text(tab->sourceLabel), "Não foi possível abrir o AppleSMC neste Mac.");
    EXPECT_EQ(tab->sensors().size(), 4u);
    EXPECT_EQ(text(tab->fanValue), "2.000 RPM · 2 ventoinhas");
}

// The tab's page at the window's default size (1120 × 720) and at its minimum (900 × 580), less the
// window's header and tab bar: at the default the sensor table shows six rows or more and the tab itself
// does not scroll; at the minimum nothing scrolls either and the interval's title keeps its whole text.
TEST_F(Tab, TheSensorTableHasRoomWithoutTheTabScrolling)
{
    monitor->start();
    MainQueue::drain();
    QWidget* page = tab->view();
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    Label* intervalTitle = nullptr;
    for (Label* l : page->findChildren<Label*>())
        if (l->text() == QStringLiteral("Atualizar:"))
            intervalTitle = l;
    ASSERT_TRUE(intervalTitle);
    const struct {
        const char* name;
        QSize size;
        int rows;
    } cases[] = {{"default", {1088, 615}, 6}, {"minimum", {868, 475}, 3}};
    for (const auto& c : cases) {
        page->resize(c.size);
        page->show();
        QCoreApplication::processEvents();
        page->layout()->activate();
        QCoreApplication::processEvents();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << c.name;
        EXPECT_GE(tab->sensorsTable->viewport()->height(), c.rows * 24) << c.name;
        EXPECT_GE(intervalTitle->width(), intervalTitle->sizeHint().width()) << c.name;
        EXPECT_EQ(intervalTitle->shownText(), QStringLiteral("Atualizar:")) << c.name;
    }
    page->hide();
}

TEST_F(Tab, ControlsReachTheirOwners)
{
    tab->menuBarBox->click();
    EXPECT_EQ(menuBar, std::vector<bool> {false});
    tab->intervalPopup->activated(0);
    EXPECT_EQ(monitor->interval(), 1.0);
    tab->fanSmartBox->click();
    EXPECT_FALSE(fans->smartEnabled());
}

TEST_F(Tab, HotApplicationsHoldAndRelease)
{
    // Nothing listed yet: the calm line and no button.
    EXPECT_EQ(text(tab->heatTitle), "O que está esquentando o Mac");
    EXPECT_EQ(text(tab->heatLabel), "Nenhum app está pesando no processador agora.");
    EXPECT_TRUE(tab->heatButton->isHidden());

    processes.add(10, 42.7, "/Applications/Safari.app/Contents/MacOS/Safari");
    processes.add(11, 17, "/Applications/Xcode.app/Contents/MacOS/Xcode");
    heatSample();
    EXPECT_EQ(text(tab->heatLabel), "Safari 42% · Xcode 17%");
    EXPECT_EQ(tab->heatLabel->textColor(), SystemColor::secondaryLabel);
    EXPECT_FALSE(tab->heatButton->isHidden());
    EXPECT_EQ(tab->heatButton->text().toStdString(), "Esfriar: segurar Safari");

    // Holding the busiest, then the next one once it leads the list: both names, sorted, in orange.
    tab->heatButton->click();
    MainQueue::drain();
    EXPECT_EQ(processes.calls, std::vector<std::string> {"hold 10/1"});
    EXPECT_EQ(text(tab->heatLabel), "Segurando Safari. Volta ao normal sozinho quando o Mac esfriar.");
    EXPECT_EQ(tab->heatLabel->textColor(), SystemColor::orange);
    EXPECT_EQ(tab->heatButton->text().toStdString(), "Liberar");
    ASSERT_TRUE(heat->hold(heat->top().at(1)));
    MainQueue::drain();
    EXPECT_EQ(text(tab->heatLabel), "Segurando Safari, Xcode. Volta ao normal sozinho quando o Mac esfriar.");

    // "Liberar" lets both go and the list comes back.
    processes.calls.clear();
    tab->heatButton->click();
    MainQueue::drain();
    std::sort(processes.calls.begin(), processes.calls.end());
    EXPECT_EQ(processes.calls, (std::vector<std::string> {"release 10/1", "release 11/1"}));
    EXPECT_EQ(text(tab->heatLabel), "Safari 42% · Xcode 17%");
    EXPECT_EQ(tab->heatButton->text().toStdString(), "Esfriar: segurar Safari");
    EXPECT_TRUE(alerts.empty());

    // The list empties at the next scan: the calm line, and the button goes away.
    processes.rows.clear();
    heatClock->advance(4);
    heatSample();
    EXPECT_EQ(text(tab->heatLabel), "Nenhum app está pesando no processador agora.");
    EXPECT_TRUE(tab->heatButton->isHidden());
}

TEST_F(Tab, ARefusedHoldIsReportedAndChangesNothing)
{
    processes.add(10, 42, "/Applications/Safari.app/Contents/MacOS/Safari");
    heatSample();
    processes.holdOutcome = ThreadPriority::Outcome::refused;
    tab->heatButton->click();
    MainQueue::drain();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].icon, QMessageBox::Warning);
    EXPECT_EQ(alerts[0].title, "Não foi possível segurar Safari");
    EXPECT_EQ(alerts[0].message, "O macOS não deixou mudar a prioridade desse app. Feche o app pela janela dele.");
    EXPECT_EQ(alerts[0].button, "Entendi");
    EXPECT_FALSE(heat->isHolding());
    EXPECT_EQ(text(tab->heatLabel), "Safari 42%");
    EXPECT_EQ(tab->heatButton->text().toStdString(), "Esfriar: segurar Safari");
}

}  // namespace
