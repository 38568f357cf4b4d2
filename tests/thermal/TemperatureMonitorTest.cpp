// The temperature monitor's decoding, naming and CPU choice, and its sampling rules with a scripted
// reader, manual timers and the pumped main queue.

#include "ThermalFixtures.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(TemperatureDecode, TypesAndSizes)
{
    const float f = 42.25f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const Bytes fltBytes = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    struct Case {
        const char* type;
        Bytes bytes;
        int size;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"sp78", {0x2A, 0x80}, 2, 42.5},
        {"fpe2", {0x2A, 0x80}, 2, 2720},
        {"sp78", {0xFF, 0x00}, 2, -1},              // signed
        {"sp4b", {0x10, 0x00}, 2, 2},               // 4096 / 2048
        {"sp4B", {0x10, 0x00}, 2, 2},               // upper-case digit
        {"fp88", {0xFF, 0x00}, 2, 255},             // unsigned
        {"sp78", {0x2A, 0x80}, 4, std::nullopt},    // fixed point needs size 2
        {"spxx", {0x2A, 0x80}, 2, std::nullopt},    // no hexadecimal digit
        {"flt ", fltBytes, 4, 42.25},
        {"flt ", fltBytes, 8, std::nullopt},
        {"ioft", {0x00, 0x80, 0x2A, 0, 0, 0, 0, 0}, 8, 42.5},  // little-endian, / 65536
        {"ioft", {0x00, 0x80, 0x2A, 0, 0, 0, 0, 0}, 4, std::nullopt},
        {"ui8 ", {0xC8}, 1, 200},
        {"ui16", {0x01, 0x02}, 2, 258},
        {"ui16", {0x01}, 1, 256},                  // shorter than its type: reads the zero filling
        {"ui32", {0x00, 0x01, 0x00, 0x00}, 4, 65536},
        {"si8 ", {0xFE}, 1, -2},
        {"si16", {0xFF, 0xFE}, 2, -2},
        {"ch8*", {0x41, 0x42}, 2, std::nullopt},
        {"flag", {0x01}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        Bytes buffer(32, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), buffer.begin());
        EXPECT_EQ(TemperatureMonitor::decode(c.type, buffer, c.size), c.expected) << c.type << " size " << c.size;
    }
    // A short span reads zeros beyond its end rather than past it.
    EXPECT_EQ(TemperatureMonitor::decode("ui32", Bytes {0x01}, 4), 16777216.0);
}

TEST(TemperatureDecode, WhichTypesAreTemperatures)
{
    struct Case {
        const char* type;
        uint32_t size;
        bool expected;
    };
    const Case cases[] = {
        {"flt ", 4, true}, {"flt ", 8, false}, {"ioft", 8, true}, {"ioft", 4, false}, {"sp78", 2, true},
        {"sp78", 4, false}, {"fpe2", 2, true}, {"ui8 ", 1, false}, {"ui16", 2, false}, {"si16", 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TemperatureMonitor::isTemperatureType(c.type, c.size), c.expected) << c.type << c.size;
}

TEST(TemperatureDescribe, LabelsAndGroups)
{
    struct Case {
        const char* key;
        const char* label;
        const char* group;
    };
    const Case cases[] = {
        {"TC0P", "CPU — proximidade", "CPU"},
        {"TCMX", "CPU — núcleo mais quente", "CPU"},
        {"TC5C", "CPU — núcleo 5", "CPU"},
        {"TC0C", "CPU — núcleo 0", "CPU"},
        {"TCHP", "Carregador / alimentação", "Outros"},
        {"TCGC", "GPU integrada — PECI", "GPU"},
        {"TG1D", "Sensor", "GPU"},
        {"TB3T", "Sensor", "Bateria"},
        {"TH0V", "SSD — controlador", "Armazenamento"},
        {"THSP", "Heatsink", "Armazenamento"},
        {"Ts0P", "Apoio de mãos", "Outros"},
        {"TS0P", "Sensor", "Outros"},   // case matters
        {"TA0P", "Ar ambiente", "Outros"},
        {"Ta0P", "Ar ambiente", "Outros"},
        {"TCAC", "Sensor", "CPU"},      // not a digit: no core
        {"TC1", "Sensor", "CPU"},
        {"Tz00", "Sensor", "Outros"},
    };
    for (const Case& c : cases) {
        const auto d = TemperatureMonitor::describe(c.key);
        EXPECT_EQ(d.label, c.label) << c.key;
        EXPECT_EQ(d.group, c.group) << c.key;
    }
}

std::vector<SensorReading> sensors(std::initializer_list<std::pair<const char*, double>> list)
{
    std::vector<SensorReading> out;
    for (const auto& [key, value] : list)
        out.push_back({key, "", "", value});
    return out;
}

TEST(CpuTemperature, PicksBySourceOrder)
{
    struct Case {
        std::vector<SensorReading> sensors;
        std::optional<double> value;
        std::string source;
    };
    const Case cases[] = {
        {sensors({{"TCMX", 70}, {"TC0C", 80}}), 70, "TCMX · máximo entre os núcleos"},
        {sensors({{"TC0C", 61}, {"TC1C", 75}, {"TC2C", 75}}), 75, "Núcleo mais quente (3 núcleos)"},
        {sensors({{"TC0P", 60}, {"TC0H", 55}}), 55, "TC0H · dissipador"},
        {sensors({{"TC0P", 60}, {"TG0D", 90}}), 60, "TC0P · proximidade da CPU"},
        {sensors({{"TC0F", 50}, {"TC0E", 51}}), 51, "TC0E · die da CPU"},
        {sensors({{"TCXC", 48}, {"TC0D", 51}}), 48, "TCXC · PECI da CPU"},
        {sensors({{"TC0P", 60}, {"TC0P", 70}}), 60, "TC0P · proximidade da CPU"},  // the first of a key
        {sensors({{"TCSA", 60}, {"TG0D", 70}}), std::nullopt, "—"},
        {{}, std::nullopt, "—"},
    };
    for (const Case& c : cases) {
        const auto [value, source] = TemperatureMonitor::cpuTemperature(c.sensors);
        EXPECT_EQ(value, c.value) << c.source;
        EXPECT_EQ(source, c.source);
    }
}

TempSnapshot withCpu(std::optional<double> cpu)
{
    TempSnapshot s;
    s.cpu = cpu;
    if (cpu)
        s.sensors.push_back({"TC0P", "CPU — proximidade", "CPU", *cpu});
    return s;
}

// The monitor with a scripted reader; with `holdQueue` its reads wait in `held` until runHeld().
class Monitor : public ThermalTesting::ManualLoopTest {
protected:
    std::unique_ptr<TemperatureMonitor> make()
    {
        TemperatureMonitor::Options o = ThermalTesting::monitorOptions(*settings, [this] { return script.next(); });
        o.runOnQueue = [this](std::function<void()> block) {
            if (holdQueue)
                held.push_back(std::move(block));
            else
                block();
        };
        return std::make_unique<TemperatureMonitor>(o);
    }

    void runHeld()
    {
        auto blocks = std::move(held);
        held.clear();
        for (auto& b : blocks)
            b();
    }

    ThermalTesting::SampleScript script;
    bool holdQueue = false;
    std::vector<std::function<void()>> held;
};

TEST_F(Monitor, SamplesAtOnceAndOnEveryTick)
{
    script.samples = {withCpu(50), withCpu(60)};
    auto m = make();
    std::vector<std::optional<double>> seen;
    m->addObserver([&](const std::optional<TempSnapshot>& s) { seen.push_back(s ? s->cpu : std::nullopt); });
    EXPECT_TRUE(seen.empty());  // nothing before the first sample
    m->start();
    MainQueue::drain();
    EXPECT_EQ(Timers::newestManualInterval(), 2.0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 50.0);
    Timers::fireManual();
    MainQueue::drain();
    Timers::fireManual();  // the script is empty: a failed read gives none
    MainQueue::drain();
    EXPECT_EQ(seen, (std::vector<std::optional<double>> {50.0, 60.0, std::nullopt}));
    EXPECT_FALSE(m->last().has_value());
    // The failed sample added nothing to the history or the statistics.
    EXPECT_EQ(m->history(), (std::vector<double> {50, 60}));
    EXPECT_EQ(m->sessionMin(), 50.0);
    EXPECT_EQ(m->sessionMax(), 60.0);
    EXPECT_EQ(m->sessionAverage(), 55.0);
}

TEST_F(Monitor, ALateObserverGetsTheLastSampleAtOnceButNotAFailedOne)
{
    script.samples = {withCpu(50), std::nullopt};
    auto m = make();
    m->start();
    MainQueue::drain();
    int calls = 0;
    const auto token = m->addObserver([&](const std::optional<TempSnapshot>& s) {
        ++calls;
        EXPECT_EQ(s->cpu, 50.0);
    });
    EXPECT_EQ(calls, 1);
    m->removeObserver(token);
    m->removeObserver(token);  // twice: ignored
    Timers::fireManual();
    MainQueue::drain();
    EXPECT_EQ(calls, 1);
    int later = 0;
    m->addObserver([&](const std::optional<TempSnapshot>&) { ++later; });
    EXPECT_EQ(later, 0);
}

TEST_F(Monitor, HistoryKeepsTheLast150)
{
    for (int i = 0; i < 151; ++i)
        script.samples.push_back(withCpu(10 + i * 0.1));
    auto m = make();
    m->start();
    MainQueue::drain();
    for (int i = 0; i < 150; ++i) {
        Timers::fireManual();
        MainQueue::drain();
    }
    ASSERT_EQ(m->history().size(), 150u);
    EXPECT_DOUBLE_EQ(m->history().front(), 10.1);  // the first value was pushed out
    EXPECT_DOUBLE_EQ(*m->sessionMin(), 10.0);      // the statistics keep it
}

TEST_F(Monitor, HurriesAtTheWatchThresholdAndSlowsBelowIt)
{
    settings->set("tempInterval", PlistValue::makeReal(10));
    script.samples = {withCpu(84.9), withCpu(85), withCpu(86), TempSnapshot {}, withCpu(60)};
    auto m = make();
    m->start();
    MainQueue::drain();
    EXPECT_EQ(m->period(), 10.0);
    Timers::fireManual();
    MainQueue::drain();
    EXPECT_EQ(m->period(), 2.0);
    EXPECT_EQ(Timers::newestManualInterval(), 2.0);
    EXPECT_EQ(Timers::manualCount(), 1);  // the timer was replaced, not added
    Timers::fireManual();
    MainQueue::drain();
    EXPECT_EQ(m->period(), 2.0);
    Timers::fireManual();  // a sample without CPU value counts as 0 °C
    MainQueue::drain();
    EXPECT_EQ(Timers::newestManualInterval(), 10.0);
    EXPECT_EQ(script.reads, 4);  // switching the period takes no extra sample
}

TEST_F(Monitor, IntervalIsStoredAndRefusedWhenNotPositive)
{
    struct Case {
        std::optional<double> stored;
        double expected;
    };
    for (const Case& c : {Case {std::nullopt, 2}, Case {0, 2}, Case {-3, 2}, Case {5, 5}, Case {NAN, 2}}) {
        if (c.stored)
            settings->set("tempInterval", PlistValue::makeReal(*c.stored));
        else
            settings->remove("tempInterval");
        EXPECT_EQ(make()->interval(), c.expected);
    }

    auto m = make();
    m->setInterval(1);  // before start: stored, no sample
    EXPECT_EQ(script.reads, 0);
    EXPECT_EQ(Settings(settings->path()).real("tempInterval"), 1.0);
    for (double bad : {0.0, -1.0, double(INFINITY), double(NAN)})
        m->setInterval(bad);
    EXPECT_EQ(m->interval(), 1.0);
    EXPECT_EQ(Settings(settings->path()).real("tempInterval"), 1.0);

    script.samples = {withCpu(40), withCpu(41)};
    m->start();
    MainQueue::drain();
    EXPECT_EQ(Timers::newestManualInterval(), 1.0);
    m->setInterval(5);  // once started: rescheduled and sampled at once
    MainQueue::drain();
    EXPECT_EQ(Timers::newestManualInterval(), 5.0);
    EXPECT_EQ(script.reads, 2);
}

TEST_F(Monitor, NoSecondSampleWhileOneIsStillReading)
{
    holdQueue = true;
    script.samples = {withCpu(40), withCpu(41)};
    auto m = make();
    m->start();
    Timers::fireManual();
    m->setInterval(1);
    EXPECT_EQ(held.size(), 1u);
    runHeld();
    MainQueue::drain();
    EXPECT_EQ(m->last()->cpu, 40.0);
    Timers::fireManual();
    EXPECT_EQ(held.size(), 1u);
    runHeld();
    MainQueue::drain();
    EXPECT_EQ(m->last()->cpu, 41.0);
}

// The shared monitor's way: the main thread hears of a sample only when it differs from the last one
// it heard of, while someone asks for each one, once as someone stops asking, and after 10 s without
// any; every sample still counts in the figures.
TEST_F(Monitor, DeliversOnlyWhatChangedYetRecordsEverySample)
{
    struct Step {
        const char* what;
        std::optional<double> cpu;  // none: a failed read
        bool delivered;
        int ask = 0;         // 1: ask for every sample first, -1: stop asking
        double wait = 0;     // seconds the clock moves first
    };
    const Step steps[] = {
        {"the first sample", 50, true},
        {"the same again", 50, false},
        {"and again", 50, false},
        {"warmer", 51, true},
        {"the same", 51, false},
        {"asked for every sample", 51, true, 1},
        {"still asked", 51, true},
        {"asking stops: one goes", 51, true, -1},
        {"then quiet again", 51, false},
        {"10 s without a delivery", 51, true, 0, 10},
        {"a failed read is a change", std::nullopt, true},
        {"and a second one is not", std::nullopt, false},
    };
    for (const Step& step : steps)
        script.samples.push_back(step.cpu ? std::optional<TempSnapshot>(withCpu(*step.cpu)) : std::nullopt);
    auto clock = std::make_shared<FakeClock>();
    TemperatureMonitor::Options o = ThermalTesting::monitorOptions(*settings, [this] { return script.next(); });
    o.pass = SampleGate::Pass::changesOnly;
    o.clock = clock;
    TemperatureMonitor m(o);
    int delivered = 0;
    m.addObserver([&](const std::optional<TempSnapshot>&) { ++delivered; });
    bool started = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.ask)
            m.wantEverySample(this, step.ask > 0);
        clock->advance(step.wait);
        const int before = delivered;
        if (!started)
            m.start();
        else
            Timers::fireManual();
        started = true;
        MainQueue::drain();
        EXPECT_EQ(delivered - before, step.delivered ? 1 : 0);
        EXPECT_EQ(m.last() ? m.last()->cpu : std::nullopt, step.cpu);  // read, delivered or not
    }
    EXPECT_EQ(m.history(), (std::vector<double> {50, 50, 50, 51, 51, 51, 51, 51, 51, 51}));
    EXPECT_DOUBLE_EQ(*m.sessionAverage(), 50.7);
}

TEST_F(Monitor, ADeliveryAfterTheMonitorIsGoneIsDropped)
{
    script.samples = {withCpu(40)};
    auto m = make();
    m->start();
    m.reset();
    EXPECT_EQ(MainQueue::drain(), 1);  // ran, and found nothing to publish to
}

}  // namespace

namespace {

// Pumps the main hand-off until the condition holds (the work runs on a real queue's thread).
template <typename F>
bool pumpUntil(F condition)
{
    for (int i = 0; i < 5000 && !condition(); ++i) {
        MainQueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// The monitor's own queue: real threads, the main hand-off pumped until the sample is in.
using MonitorQueue = ThermalTesting::ManualLoopTest;

TEST_F(MonitorQueue, ReadsOffTheMainThreadAndPublishesOnIt)
{
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> readsOnMain {0};
    std::atomic<int> reads {0};
    settings->set("tempInterval", PlistValue::makeReal(0.02));
    TemperatureMonitor::Options o = ThermalTesting::monitorOptions(*settings, [&] {
        readsOnMain += std::this_thread::get_id() == mainThread;
        ++reads;
        return std::optional<TempSnapshot>(withCpu(55));
    });
    o.runOnQueue = {};  // the monitor's own queue, and its timer
    TemperatureMonitor monitor(o);
    int observed = 0;
    int observedElsewhere = 0;
    monitor.addObserver([&](const std::optional<TempSnapshot>&) {
        ++observed;
        observedElsewhere += std::this_thread::get_id() != mainThread;
    });
    const int mainTimers = Timers::manualCount();
    monitor.start();
    EXPECT_EQ(Timers::manualCount(), mainTimers);  // the main thread has no timer to wake it
    ASSERT_TRUE(pumpUntil([&] { return monitor.history().size() >= 3 && observed >= 3; }));
    EXPECT_EQ(readsOnMain.load(), 0);
    EXPECT_EQ(observedElsewhere, 0);
}

}  // namespace
