#pragma once

#include "memory/MemorySnapshot.h"
#include "platform/ObserverList.h"
#include "platform/RepeatingTimer.h"
#include "platform/SampleGate.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SerialQueue;

// The process-wide memory sampler: a reading at once and then every 2 s, the last reading, the newest
// 150 used-memory percentages, and observers called on the main thread with a reading (or with none
// when reading failed). The shared monitor reads on the program's sampling queue, on that queue's timer,
// and its gate decides which readings wake the main thread: one that changes what an observer shows, or every
// one while someone asks. Observers belong to the main thread; the figures can be read there any time.
class MemoryMonitor {
public:
    using Reader = std::function<std::optional<MemorySnapshot>()>;
    using Observer = std::function<void(const std::optional<MemorySnapshot>&)>;
    // What an observer shows of a reading, as a text to compare; called on the reading's thread.
    using Shows = std::function<std::string(const std::optional<MemorySnapshot>&)>;
    using Token = ObserverList<std::optional<MemorySnapshot>>::Token;

    static constexpr int historyCapacity = 150;
    static constexpr double interval = 2.0;
    static constexpr double tolerance = 0.4;

    struct Options {
        // Reads on the sampling queue, on a timer of that queue (else on the main thread's timers).
        bool onSamplingQueue = false;
        SampleGate::Pass pass = SampleGate::Pass::everySample;
        std::shared_ptr<MonotonicClock> clock;  // the gate's; the system's when null
    };

    // The one instance, reading the running system; created on first use, thread-safely.
    static MemoryMonitor& shared();

    // A sampler of its own (the shared one reads the running system).
    explicit MemoryMonitor(Reader reader);
    MemoryMonitor(Reader reader, Options options);
    ~MemoryMonitor();
    MemoryMonitor(const MemoryMonitor&) = delete;
    MemoryMonitor& operator=(const MemoryMonitor&) = delete;

    // Starts sampling (again, when already started): a reading now, on the calling thread, and then on
    // the timer.
    void start();

    // Registers an observer; it is called at once with the last reading when there is one. An observer
    // that says what it shows is called when that changes; one that does not, with every reading.
    Token addObserver(Observer observer, Shows shows = {});
    // A token that is not registered is ignored.
    void removeObserver(const Token& token);

    // Asks for every reading to be delivered on behalf of `who`, or stops asking.
    void wantEverySample(const void* who, bool want) { m_gate.wantEverySample(who, want); }
    bool everySampleWanted() const { return m_gate.everySampleWanted(); }

    // The newest reading, delivered or not.
    std::optional<MemorySnapshot> last() const;
    // Used percentages 0 to 100, oldest first.
    std::vector<double> history() const;

private:
    void tick();
    void publish(const std::optional<MemorySnapshot>& reading);

    Reader m_reader;
    std::mutex m_readMutex;  // one reading at a time
    ObserverList<std::optional<MemorySnapshot>> m_observers;
    SampleGate m_gate;

    mutable std::mutex m_mutex;  // the record and what the observers show, read from both threads
    std::optional<MemorySnapshot> m_last;
    std::vector<double> m_history;
    std::map<Token, Shows> m_shows;                       // every observer; empty: every reading
    std::map<Token, std::optional<std::string>> m_shown;  // what each showed at the last delivery

    SerialQueue* m_queue = nullptr;  // the sampling queue, when it reads there
    std::unique_ptr<RepeatingTimer> m_timer;
    // Lets the timer's tick and a delivery find out whether the monitor still exists.
    std::shared_ptr<MemoryMonitor*> m_self;
};
