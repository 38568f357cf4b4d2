#pragma once

// What the thermal tests stand on: manual timers and a hand-pumped main queue with a settings file of
// their own, a scripted fan service, a scripted temperature reader and a pretend process list for the
// heat guard.

#include "platform/Settings.h"
#include "thermal/FanControl.h"
#include "thermal/HeatGuard.h"
#include "thermal/TemperatureMonitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ThermalTesting {

// Runs a queue's block at once, on the caller's thread: what was sent is known when the call returns.
void runInline(std::function<void()> block);

// Timers only fire through Timers::fireManual(), the main hand-off runs on MainQueue::drain(), and
// `settings` is an empty file of this test's own. What is left on the main hand-off runs at the end.
class ManualLoopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<Settings> settings;
};

// The fan service as the controller sees it: replies to each command, and what it was sent.
struct FakeFanService {
    bool up = true;
    bool manual = false;
    bool supported = true;
    std::string maxReply = "OK";
    std::string setReply = "OK";
    // The fans of the status reply: number, speed, minimum, target and maximum of each.
    std::string fans = "0:1803:1800:1200:6000;1:1790:1800:1200:6500";
    std::vector<std::string> sent;

    std::optional<std::string> answer(const std::string& command);
    // The commands since the last call.
    std::vector<std::string> take() { return std::exchange(sent, {}); }
};

// A controller's options: the settings, the clock, and requests answered by the service on the spot.
FanControl::Options fanOptions(Settings& settings, FakeFanService& service, std::shared_ptr<MonotonicClock> clock);

// A reader that answers what the test scripted, one sample per call; nothing once the script is spent.
struct SampleScript {
    std::deque<std::optional<TempSnapshot>> samples;
    int reads = 0;

    std::optional<TempSnapshot> next();
};

// A monitor's options: the settings, a watch threshold of 85 °C and reads run on the spot (with the
// default reader when `read` is empty).
TemperatureMonitor::Options monitorOptions(Settings& settings,
                                           std::function<std::optional<TempSnapshot>()> read = {});

// A pretend system under the heat guard: the test sets the listed processes and which ones still
// exist, and sees every change asked of the scheduler ("hold PID/START", "release PID/START").
struct PretendProcesses {
    std::vector<HeatGuard::ProcessRow> rows;
    std::set<std::pair<int32_t, uint64_t>> alive;
    std::set<std::pair<int32_t, uint64_t>> anotherUsers;  // alive, but no longer the user's
    ThreadPriority::Outcome holdOutcome = ThreadPriority::Outcome::done;
    std::vector<std::string> calls;
    // Each record of the holds written, as their pids; whether writing it works.
    std::vector<std::string> records;
    bool recordWorks = true;
    int scans = 0;

    // Lists a process of the user "ana" and lets it exist.
    void add(int32_t pid, double cpu, const std::string& command, uint64_t start = 1);
    // Its functions run on the guard's queue; the test reads and writes the fields only while the queue
    // is idle.
    HeatGuard::Backend backend();
};

}  // namespace ThermalTesting
