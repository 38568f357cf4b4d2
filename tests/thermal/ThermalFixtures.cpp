/*
 * Turns plain fields into the backends that the fan controller, the temperature monitor and the
 * heat guard call. The lambdas handed out hold the fan service by reference and the process list
 * by pointer, so both must stay in place and outlive whatever uses them. Replies are worked out
 * from the fields at the moment of the call, so a test can change an outcome halfway. Commands and
 * holds are logged before their outcome is chosen, so refused ones show in the logs too.
 */
#include "ThermalFixtures.h"

#include "TestEnv.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"

namespace ThermalTesting {

void runInline(std::function<void()> block) { block(); }

void ManualLoopTest::SetUp()
{
    Timers::install({});
    MainQueue::install({});
    // Blocks still queued run here, before the settings exist, so they don't land in the new
    // test's first drain.
    MainQueue::drain();
    settings = std::make_unique<Settings>(TestEnv::makeFolder("settings") + "/s.plist");
}

void ManualLoopTest::TearDown() { MainQueue::drain(); }

std::optional<std::string> FakeFanService::answer(const std::string& command)
{
    sent.push_back(command);
    if (!up)
        return std::nullopt;
    if (command == "STATUS")
        return std::string("OK suportado=") + (supported ? "1" : "0") + " manual=" + (manual ? "1" : "0") + " ventoinhas=" + fans;
    if (command == "MAX") {
        // A refusal leaves the flag as it was: after a successful SET, a MAX that fails still
        // gives manual=1 in the next STATUS.
        manual = manual || maxReply == "OK";
        return maxReply;
    }
    if (command.starts_with("SET ")) {
        manual = manual || setReply == "OK";
        return setReply;
    }
    if (command == "AUTO" || command == "SAIR")
        manual = false;
    return std::string("OK");
}

FanControl::Options fanOptions(Settings& settings, FakeFanService& service, std::shared_ptr<MonotonicClock> clock)
{
    FanControl::Options o;
    o.clock = std::move(clock);
    o.settings = &settings;
    o.request = [&service](const std::string& command) { return service.answer(command); };
    o.runOnQueue = runInline;
    return o;
}

std::optional<TempSnapshot> SampleScript::next()
{
    // Counted before the script is checked, so the number keeps growing once the samples run out.
    ++reads;
    if (samples.empty())
        return std::nullopt;
    auto s = samples.front();
    samples.pop_front();
    return s;
}

TemperatureMonitor::Options monitorOptions(Settings& settings, std::function<std::optional<TempSnapshot>()> read)
{
    TemperatureMonitor::Options o;
    o.settings = &settings;
    o.watchThreshold = 85;
    o.read = std::move(read);
    o.runOnQueue = runInline;
    return o;
}

void PretendProcesses::add(int32_t pid, double cpu, const std::string& command, uint64_t start)
{
    HeatGuard::ProcessRow r;
    r.pid = pid;
    r.cpu = cpu;
    r.startTime = start;
    r.user = "ana";
    r.command = command;
    rows.push_back(r);
    // Being listed and being alive are separate: clearing the rows leaves this pair of pid and
    // start time alive.
    alive.insert({pid, start});
}

HeatGuard::Backend PretendProcesses::backend()
{
    HeatGuard::Backend b;
    b.listProcesses = [this] {
        ++scans;
        return rows;
    };
    b.isAlive = [this](const RunningApps::ProcessID& id) { return alive.contains({id.pid, id.startTime}); };
    b.isOurs = [this](const RunningApps::ProcessID& id) { return !anotherUsers.contains({id.pid, id.startTime}); };
    b.background = [this](const RunningApps::ProcessID& id,
                          const std::function<bool(const ThreadPriority::Hold&)>& beforeChange) {
        calls.push_back("hold " + std::to_string(id.pid) + "/" + std::to_string(id.startTime));
        ThreadPriority::HoldResult r;
        r.outcome = holdOutcome;
        if (holdOutcome == ThreadPriority::Outcome::done) {
            r.hold.process = id;
            // The callback gets the hold before it is reported, and a false from it turns the
            // outcome into failed. With a holdOutcome other than done it isn't called.
            if (beforeChange && !beforeChange(r.hold))
                r.outcome = ThreadPriority::Outcome::failed;
        }
        return r;
    };
    b.record = [this](const std::vector<ThreadPriority::Hold>& holds) {
        // Holds on 10 and 11 give "10 11"; an empty list still adds a record, an empty one.
        std::string line;
        for (const ThreadPriority::Hold& h : holds)
            line += (line.empty() ? "" : " ") + std::to_string(h.process.pid);
        records.push_back(line);
        return recordWorks;
    };
    b.restore = [this](const ThreadPriority::Hold& h) {
        calls.push_back("release " + std::to_string(h.process.pid) + "/" + std::to_string(h.process.startTime));
        return ThreadPriority::Outcome::done;
    };
    b.self = [] { return HeatGuard::Self {"ana", 500}; };
    return b;
}

}  // namespace ThermalTesting
