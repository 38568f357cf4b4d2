#include "memory/MemoryMonitor.h"

#include <memory>

MemoryMonitor& MemoryMonitor::shared()
{
    // Never destroyed: timers and observers may still refer to it while the program ends.
    static MemoryMonitor* const instance = new MemoryMonitor(
        [reader = std::make_shared<MemorySnapshot::Reader>()] { return reader->read(); });
    return *instance;
}

MemoryMonitor::MemoryMonitor(Reader reader)
    : m_reader(std::move(reader)), m_self(std::make_shared<MemoryMonitor*>(this))
{
}

void MemoryMonitor::start()
{
    m_timer.reset();
    // The tick holds the monitor weakly: a timer that outlives it does nothing.
    std::weak_ptr<MemoryMonitor*> weak = m_self;
    m_timer = Timers::start(interval, tolerance, [weak] {
        if (const auto self = weak.lock())
            (*self)->tick();
    });
    tick();
}

MemoryMonitor::Token MemoryMonitor::addObserver(Observer observer)
{
    const Token token = m_observers.add(std::move(observer));
    if (m_last)
        m_observers.notifyOne(token, m_last);
    return token;
}

void MemoryMonitor::removeObserver(const Token& token) { m_observers.remove(token); }

void MemoryMonitor::tick()
{
    // A failed reading clears the last one but keeps the history.
    m_last = m_reader ? m_reader() : std::nullopt;
    if (m_last) {
        m_history.push_back(m_last->usedFraction() * 100.0);
        if (m_history.size() > static_cast<size_t>(historyCapacity))
            m_history.erase(m_history.begin(), m_history.end() - historyCapacity);
    }
    m_observers.notify(m_last);
}
