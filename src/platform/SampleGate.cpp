/*
 * Weighs each sample against state kept under one mutex: who is asking, a one-shot flag and the
 * time of the last sample let through.
 */
#include "platform/SampleGate.h"

SampleGate::SampleGate(Pass pass, std::shared_ptr<MonotonicClock> clock)
    : m_pass(pass), m_clock(clock ? std::move(clock) : MonotonicClock::system())
{
}

void SampleGate::wantEverySample(const void* who, bool want)
{
    std::lock_guard lock(m_mutex);
    // Asking twice, or stopping without having asked, changes nothing and leaves the flag alone.
    const bool changed = want ? m_wanting.insert(who).second : m_wanting.erase(who) > 0;
    // Whoever stops asking may have been the only reason a change of state was not shown yet.
    if (changed)
        m_nextGoes = true;
}

bool SampleGate::everySampleWanted() const
{
    std::lock_guard lock(m_mutex);
    return !m_wanting.empty();
}

bool SampleGate::letThrough(bool changed)
{
    if (m_pass == Pass::everySample)
        return true;
    const double now = m_clock->now();
    std::lock_guard lock(m_mutex);
    // After a pass at 100, an unchanged sample at 109 is held back and one at 110 goes.
    const bool goes = changed || m_nextGoes || !m_wanting.empty() || !m_lastThrough
                   || now - *m_lastThrough >= longestRest;
    if (goes) {
        m_nextGoes = false;
        m_lastThrough = now;
    }
    return goes;
}
