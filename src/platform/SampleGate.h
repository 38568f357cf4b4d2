#pragma once

#include "platform/MonotonicClock.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>

// Decides, on a sampler's own thread, whether a sample is worth waking the main thread for. A sample
// goes through when what someone shows of it changed, while anyone asks for every sample (a page that
// draws each one, a controller that acts on each one), on the first sample after such a request starts
// or ends, and at least once every `longestRest` seconds, so what acts on a timer of its own never
// waits long for a sample. A gate made to pass everything lets every sample through.
class SampleGate {
public:
    static constexpr double longestRest = 10;

    enum class Pass { everySample, changesOnly };

    explicit SampleGate(Pass pass = Pass::everySample,
                        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());
    SampleGate(const SampleGate&) = delete;
    SampleGate& operator=(const SampleGate&) = delete;

    // Asks for every sample on behalf of `who`, or stops asking. Any thread.
    void wantEverySample(const void* who, bool want);
    bool everySampleWanted() const;

    // Whether this sample goes through; `changed` says whether what is shown of it differs from the last
    // sample that went through. Any thread.
    bool letThrough(bool changed);

private:
    const Pass m_pass;
    const std::shared_ptr<MonotonicClock> m_clock;
    mutable std::mutex m_mutex;
    std::set<const void*> m_wanting;
    bool m_nextGoes = true;
    std::optional<double> m_lastThrough;
};
