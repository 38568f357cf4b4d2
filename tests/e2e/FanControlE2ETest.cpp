// The whole fan road as root in a temporary system root: the controller installs the real service
// through the administrator runner, tidelark-launchctl starts it on demand, the temperature monitor reads
// the emulated SMC, a hot CPU raises the fans, cooling gives them back, and quitting restores them and
// lets the service go. The emulator's write log is what the fans saw.

#include "SmcFixture.h"
#include "Spawn.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/MonotonicClock.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "smc/Smc.h"
#include "thermal/FanControl.h"
#include "thermal/TemperatureMonitor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

namespace {

using Mode = FanControl::Mode;
using Lines = std::vector<std::string>;

std::string installedHelper() { return TestEnv::root() + FanControl::helperPath; }

// Processes running the installed service (their executable is unique to this test's root).
int helperProcesses()
{
    int count = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        char buf[4096];
        const ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == installedHelper())
            ++count;
    }
    if (d)
        closedir(d);
    return count;
}

class FanRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timers::install({});
        MainQueue::install({});
        MainQueue::drain();
        smcFile = SmcFixture::write(SmcFixture::twoFans());  // TC0P at 60 °C
        SmcFixture::use(smcFile);  // the service started by launchd inherits it
        settings = std::make_unique<Settings>(TestEnv::makeFolder("settings") + "/s.plist");

        FanControl::Options fo;
        fo.clock = clock;
        fo.settings = settings.get();
        fo.runOnQueue = [](std::function<void()> block) { block(); };
        fo.resources = PathText::deletingLastComponent(TIDELARK_FAN_HELPER);
        fo.launchctl = TIDELARK_LAUNCHCTL;
        control = std::make_unique<FanControl>(fo);

        TemperatureMonitor::Options mo;
        mo.settings = settings.get();
        mo.watchThreshold = FanControl::watchThreshold();
        mo.runOnQueue = [](std::function<void()> block) { block(); };
        monitor = std::make_unique<TemperatureMonitor>(mo);
        // As the application's delegate wires them.
        monitor->addObserver([this](const std::optional<TempSnapshot>& s) {
            control->temperatureUpdated(s ? s->cpu : std::nullopt);
        });
    }

    void TearDown() override
    {
        Process::run({TIDELARK_LAUNCHCTL, "bootout", std::string("system/") + FanControl::helperLabel});
        monitor.reset();
        control.reset();
        MainQueue::drain();
        smc_close();
    }

    // The CPU sensor's reading, changed as the machine would change it.
    void setCpu(const std::string& hex)
    {
        std::string text = FileIO::readFile(smcFile).value_or("");
        const size_t at = text.find("TC0P sp78 2 ");
        ASSERT_NE(at, std::string::npos);
        text.replace(at + 12, 4, hex);
        ASSERT_TRUE(FileIO::writeFileAtomically(smcFile, text));
    }

    // One sampling tick, with every reply applied.
    void tick()
    {
        Timers::fireManual();
        MainQueue::drain();
    }

    // The writes the fans saw since the last call.
    Lines newWrites()
    {
        const Lines all = SmcFixture::log(smcFile);
        Lines fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(100);
    std::string smcFile;
    size_t seen = 0;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<FanControl> control;
    std::unique_ptr<TemperatureMonitor> monitor;
};

TEST_F(FanRoad, InstallHeatCoolAndQuit)
{
    // Installed through the administrator runner; nothing runs until the status refresh connects.
    bool done = false, ok = false;
    std::optional<std::string> message;
    control->install([&](bool success, std::optional<std::string> text) {
        done = true;
        ok = success;
        message = std::move(text);
    });
    MainQueue::drain();
    EXPECT_EQ(helperProcesses(), 0);
    Timers::fireManual();  // the refresh 1.5 s later
    MainQueue::drain();
    ASSERT_TRUE(done);
    ASSERT_TRUE(ok) << message.value_or("");
    EXPECT_TRUE(control->isInstalled());
    EXPECT_FALSE(control->isOutdated());
    ASSERT_TRUE(control->helperReady());
    EXPECT_EQ(helperProcesses(), 1);
    ASSERT_EQ(control->fans().size(), 2u);
    EXPECT_EQ(control->fans()[1].max, 6221);
    EXPECT_EQ(newWrites(), (Lines {"W F0Mn 1c20", "W F1Mn 1c20"}));  // the service's start-up restore

    // 60 °C: nothing asked.
    monitor->start();
    MainQueue::drain();
    ASSERT_TRUE(monitor->last());
    EXPECT_EQ(monitor->last()->cpu, 60.0);
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_EQ(newWrites(), Lines {});

    // Hot: every fan's minimum to its maximum, and the monitor hurries.
    setCpu("5f00");  // 95 °C
    tick();
    EXPECT_EQ(control->mode(), Mode::smart);
    EXPECT_EQ(newWrites(), (Lines {"W F0Mn 5c9c", "W F1Mn 6134"}));
    EXPECT_EQ(monitor->period(), 2.0);
    EXPECT_EQ(SmcFixture::value(smcFile, "F1Mn"), "6134");

    // Cool for two minutes: back to the factory minimum.
    setCpu("3c00");
    tick();
    EXPECT_EQ(control->mode(), Mode::smart);
    clock->advance(120);
    tick();
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_FALSE(control->lastError());
    EXPECT_EQ(newWrites(), (Lines {"W F0Mn 1c20", "W F1Mn 1c20"}));

    // Hot again, then the application quits: fans back, and the service ends with it.
    setCpu("6000");
    tick();
    ASSERT_EQ(control->mode(), Mode::smart);
    EXPECT_EQ(newWrites(), (Lines {"W F0Mn 5c9c", "W F1Mn 6134"}));
    control->restoreSync();
    EXPECT_EQ(control->mode(), Mode::automatic);
    const Lines restored = newWrites();
    ASSERT_GE(restored.size(), 2u);
    EXPECT_EQ(Lines(restored.begin(), restored.begin() + 2), (Lines {"W F0Mn 1c20", "W F1Mn 1c20"}));
    EXPECT_EQ(SmcFixture::value(smcFile, "F0Mn"), "1c20");
    EXPECT_EQ(SmcFixture::value(smcFile, "F1Mn"), "1c20");
    EXPECT_TRUE(eventually(10, [] { return helperProcesses() == 0; }));
}

}  // namespace
