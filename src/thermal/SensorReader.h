#pragma once

#include "thermal/TempSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads one temperature sample through the SMC access functions: finds the temperature keys on its
// first successful opening (once per reader, even when it finds none), then reads only those keys and
// the fans. Not thread-safe: its owner keeps it on one serial queue, as the SMC functions require.
class SensorReader {
public:
    struct SensorKey {
        std::string key;
        std::string type;
        uint32_t size = 0;
    };

    // None when the SMC cannot be opened or neither a sensor nor a fan was read.
    std::optional<TempSnapshot> sample();

    const std::vector<SensorKey>& sensorKeys() const { return m_sensorKeys; }
    bool discovered() const { return m_discovered; }

    // The keys probed when the SMC lists none beginning with "T", in order.
    static const std::vector<std::string>& fallbackKeys();

    // At most this many fans are read, whatever "FNum" says.
    static constexpr int maxFans = 8;

private:
    void discover();

    std::vector<SensorKey> m_sensorKeys;
    bool m_discovered = false;
};
