#pragma once

#include "platform/ObserverList.h"
#include "platform/SampleGate.h"
#include "thermal/TempSnapshot.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RepeatingTimer;
class SerialQueue;
class Settings;

// The process-wide sampler of temperatures and fan speeds. It reads on the program's sampling queue
// ("tidelark.sample", the only place in the application that calls the SMC functions) on a repeating
// timer of that queue, keeps the history and the session's figures there, and delivers a sample, or
// none when reading failed, to its observers on the main thread. The shared monitor delivers only what
// its gate lets through: a sample unlike the last delivered one, or every sample while someone asks.
// The figures can be read from the main thread at any time; observers and the period belong to it.
class TemperatureMonitor {
public:
    using Observer = std::function<void(const std::optional<TempSnapshot>&)>;
    using Token = ObserverList<std::optional<TempSnapshot>>::Token;

    struct Options {
        Settings* settings = nullptr;          // "tempInterval"; the standard settings when null
        std::optional<double> watchThreshold;  // the fan controller's when absent
        // Takes one sample; by default a SensorReader over the SMC.
        std::function<std::optional<TempSnapshot>()> read;
        // Runs a block off the main thread; by default on the sampling queue, whose timer then ticks
        // there too (otherwise the timer is the main thread's).
        std::function<void(std::function<void()>)> runOnQueue;
        // Which samples reach the main thread.
        SampleGate::Pass pass = SampleGate::Pass::everySample;
        std::shared_ptr<MonotonicClock> clock;  // the gate's; the system's when null
    };

    static TemperatureMonitor& shared();

    explicit TemperatureMonitor(Options options);
    ~TemperatureMonitor();
    TemperatureMonitor(const TemperatureMonitor&) = delete;
    TemperatureMonitor& operator=(const TemperatureMonitor&) = delete;

    // Schedules the timer and samples at once. Once; a second call does nothing.
    void start();

    // The callback runs after every sample; when a sample is already there it runs at once with it.
    Token addObserver(Observer callback);
    void removeObserver(const Token& token);

    // Asks for every sample to be delivered on behalf of `who`, or stops asking.
    void wantEverySample(const void* who, bool want) { m_gate.wantEverySample(who, want); }
    bool everySampleWanted() const { return m_gate.everySampleWanted(); }

    // The newest sample read, delivered or not.
    std::optional<TempSnapshot> last() const;
    std::vector<double> history() const;
    std::optional<double> sessionMin() const;
    std::optional<double> sessionMax() const;
    std::optional<double> sessionAverage() const;
    static constexpr int historyCapacity = 150;

    // The sampling period in seconds. Setting it stores it under "tempInterval" and, once started,
    // reschedules and samples at once. A value that is not a positive finite number is refused.
    double interval() const { return m_interval; }
    void setInterval(double seconds);

    // The timer's period now: the interval, or at most 2 s while the CPU is at the watch threshold.
    double period() const;

    struct Description {
        std::string label;
        std::string group;
    };
    static Description describe(std::string_view key);
    static std::pair<std::optional<double>, std::string> cpuTemperature(const std::vector<SensorReading>& sensors);
    static bool isTemperatureType(std::string_view type, uint32_t size);
    // Bytes beyond the span read as zero, as the zero-filled buffers of the SMC reads do.
    static std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes, int size);
    static bool isCPUKey(std::string_view key);
    // "T", "C", a digit, "C": one core's sensor.
    static bool isCoreKey(std::string_view key);

private:
    void schedule();
    void tick();
    // Off the main thread: keeps the sample and answers whether it goes to the main thread.
    bool record(const std::optional<TempSnapshot>& sample);
    void publish(std::optional<TempSnapshot> sample);

    Options m_options;
    SerialQueue* m_queue = nullptr;  // the sampling queue, unless the options run blocks elsewhere
    std::unique_ptr<RepeatingTimer> m_timer;
    bool m_started = false;
    std::atomic<bool> m_reading = false;
    ObserverList<std::optional<TempSnapshot>> m_observers;
    SampleGate m_gate;

    // The sampler's record, read from the main thread.
    mutable std::mutex m_mutex;
    std::optional<TempSnapshot> m_last;
    std::optional<std::optional<TempSnapshot>> m_delivered;  // the last one that went through the gate
    std::vector<double> m_history;
    std::optional<double> m_sessionMin;
    std::optional<double> m_sessionMax;
    double m_sessionSum = 0;
    int64_t m_sessionCount = 0;

    double m_interval = 2;
    bool m_hurrying = false;
    // Blocks handed to the main queue check this, so a monitor that is gone is never reached.
    std::shared_ptr<TemperatureMonitor*> m_self;
};
