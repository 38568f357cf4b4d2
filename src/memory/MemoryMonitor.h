#pragma once

#include "memory/MemorySnapshot.h"
#include "platform/ObserverList.h"
#include "platform/RepeatingTimer.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The process-wide memory sampler: a reading at once and then every 2 s on the main thread, the last
// reading, the newest 150 used-memory percentages, and observers called with every reading (or with
// none when reading failed). Main thread only, after `shared()` is created.
class MemoryMonitor {
public:
    using Reader = std::function<std::optional<MemorySnapshot>()>;
    using Observer = std::function<void(const std::optional<MemorySnapshot>&)>;
    using Token = ObserverList<std::optional<MemorySnapshot>>::Token;

    static constexpr int historyCapacity = 150;
    static constexpr double interval = 2.0;
    static constexpr double tolerance = 0.4;

    // The one instance, reading the running system; created on first use, thread-safely.
    static MemoryMonitor& shared();

    // A sampler of its own (the shared one reads the running system).
    explicit MemoryMonitor(Reader reader);
    MemoryMonitor(const MemoryMonitor&) = delete;
    MemoryMonitor& operator=(const MemoryMonitor&) = delete;

    // Starts sampling (again, when already started): a reading now and then on the timer.
    void start();

    // Registers an observer; it is called at once with the last reading when there is one.
    Token addObserver(Observer observer);
    // A token that is not registered is ignored.
    void removeObserver(const Token& token);

    const std::optional<MemorySnapshot>& last() const { return m_last; }
    // Used percentages 0 to 100, oldest first.
    const std::vector<double>& history() const { return m_history; }

private:
    void tick();

    Reader m_reader;
    std::unique_ptr<RepeatingTimer> m_timer;
    ObserverList<std::optional<MemorySnapshot>> m_observers;
    std::optional<MemorySnapshot> m_last;
    std::vector<double> m_history;
    // Lets the timer's tick find out whether the monitor still exists.
    std::shared_ptr<MemoryMonitor*> m_self;
};
