/*
 * Takes a memory reading on every timer tick, keeps it with a short history, and tells observers
 * when it matters to them. A tick reads, records, works out what each observer would show, and
 * asks the gate whether to publish. A tick on the sampling queue hands the publishing to the main
 * queue; on another thread it publishes directly. Timer and deliveries reach the monitor through a
 * shared cell that the destructor sets to null.
 */
#include "memory/MemoryMonitor.h"

#include "platform/SerialQueue.h"

#include <memory>

MemoryMonitor& MemoryMonitor::shared()
{
    // Never destroyed: timers and observers may still refer to it while the program ends.
    static MemoryMonitor* const instance = new MemoryMonitor(
        [reader = std::make_shared<MemorySnapshot::Reader>()] { return reader->read(); },
        Options {true, SampleGate::Pass::changesOnly, nullptr});
    return *instance;
}

MemoryMonitor::MemoryMonitor(Reader reader) : MemoryMonitor(std::move(reader), Options {}) {}

MemoryMonitor::MemoryMonitor(Reader reader, Options options)
    : m_reader(std::move(reader))
    , m_gate(options.pass, std::move(options.clock))
    , m_self(std::make_shared<MemoryMonitor*>(this))
{
    if (options.onSamplingQueue)
        m_queue = &SerialQueue::sampling();
}

MemoryMonitor::~MemoryMonitor()
{
    // Dropped before the wait below, so that the wait is for the last tick and not for one of
    // many.
    m_timer.reset();
    // Waits for a reading still running; its delivery then finds the monitor gone.
    if (m_queue && !m_queue->isCurrent())
        m_queue->sync([] {});
    *m_self = nullptr;
}

void MemoryMonitor::start()
{
    m_timer.reset();
    // The tick holds the monitor weakly: a timer that outlives it does nothing.
    std::weak_ptr<MemoryMonitor*> weak = m_self;
    auto tick = [weak] {
        if (const auto self = weak.lock(); self && *self)
            (*self)->tick();
    };
    m_timer = m_queue ? m_queue->repeat(interval, tolerance, std::move(tick))
                      : Timers::start(interval, tolerance, std::move(tick));
    // Runs on the caller's thread even when a queue is used, so this first reading is published
    // before start returns if the gate lets it through.
    this->tick();
}

MemoryMonitor::Token MemoryMonitor::addObserver(Observer observer, Shows shows)
{
    const Token token = m_observers.add(std::move(observer));
    {
        std::lock_guard lock(m_mutex);
        m_shows.emplace(token, std::move(shows));
    }
    // Outside the block above because last() takes m_mutex again, and a std::mutex cannot be
    // locked twice by one thread.
    if (const std::optional<MemorySnapshot> now = last())
        m_observers.notifyOne(token, now);
    return token;
}

void MemoryMonitor::removeObserver(const Token& token)
{
    m_observers.remove(token);
    std::lock_guard lock(m_mutex);
    m_shows.erase(token);
    m_shown.erase(token);
}

std::optional<MemorySnapshot> MemoryMonitor::last() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

std::vector<double> MemoryMonitor::history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

void MemoryMonitor::tick()
{
    std::optional<MemorySnapshot> reading;
    {
        // A lock of its own, so last() and history() need not wait for a slow read.
        std::lock_guard lock(m_readMutex);
        reading = m_reader ? m_reader() : std::nullopt;
    }
    std::map<Token, Shows> shows;
    {
        // A failed reading clears the last one but keeps the history.
        std::lock_guard lock(m_mutex);
        m_last = reading;
        if (reading) {
            m_history.push_back(reading->usedFraction() * 100.0);
            if (m_history.size() > static_cast<size_t>(historyCapacity))
                m_history.erase(m_history.begin(), m_history.end() - historyCapacity);
        }
        // Copied so that the observers' functions run below without the lock held.
        shows = m_shows;
    }
    // What each observer would show, worked out here so that an unchanged reading wakes nobody.
    std::map<Token, std::optional<std::string>> shown;
    bool changed = false;
    {
        for (const auto& [token, what] : shows)
            shown.emplace(token, what ? std::optional<std::string>(what(reading)) : std::nullopt);
        std::lock_guard lock(m_mutex);
        for (const auto& [token, text] : shown) {
            const auto before = m_shown.find(token);
            // No text function, no earlier delivery or a different text each count as a change;
            // without observers it stays false.
            changed = changed || !text || before == m_shown.end() || before->second != text;
        }
    }
    if (!m_gate.letThrough(changed))
        return;
    {
        std::lock_guard lock(m_mutex);
        // Stored only after the gate, so slow drift is compared with the last delivery and adds
        // up. An observer removed meanwhile must not get its entry back.
        for (auto& [token, text] : shown)
            if (m_shows.contains(token))
                m_shown[token] = std::move(text);
    }
    if (!m_queue || !m_queue->isCurrent())
        return publish(reading);
    std::weak_ptr<MemoryMonitor*> weak = m_self;
    MainQueue::async([weak, reading] {
        if (const auto self = weak.lock(); self && *self)
            (*self)->publish(reading);
    });
}

void MemoryMonitor::publish(const std::optional<MemorySnapshot>& reading) { m_observers.notify(reading); }
