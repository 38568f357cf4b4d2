#pragma once

#include <optional>
#include <string>
#include <vector>

// One temperature sensor in one sample.
struct SensorReading {
    std::string key;    // four-character SMC key ("TC0P")
    std::string label;  // Portuguese text, translated when shown ("Sensor" when unknown)
    std::string group;  // "CPU", "GPU", "Bateria", "Armazenamento" or "Outros"
    double value = 0;   // °C

    bool operator==(const SensorReading&) const = default;
};

// One fan in one sample.
struct FanReading {
    int index = 0;
    double rpm = 0;
    std::optional<double> min;
    std::optional<double> max;

    bool operator==(const FanReading&) const = default;
};

// One sample of the temperature monitor.
struct TempSnapshot {
    std::optional<double> cpu;
    std::string cpuSource = "—";
    std::vector<SensorReading> sensors;
    std::vector<FanReading> fans;
    // Whether the SMC would carry out a write of some fan's minimum. The reader asks the backend each
    // sample; a machine whose fans can only be read (the kernel's hardware monitors, read-only keys)
    // says no even where a minimum can be read.
    bool fansWritable = true;

    bool operator==(const TempSnapshot&) const = default;
};
