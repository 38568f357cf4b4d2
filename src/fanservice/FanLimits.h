#pragma once

#include "smc/Fan.h"

#include <optional>
#include <string>
#include <vector>

// The fans found through the SMC, with their factory minimum speeds kept in the factory-limits file.

struct KeyReading {
    double value = 0;
    std::string type;
    uint32_t size = 0;
};

// One key read and decoded with the codec; none on any failure.
std::optional<KeyReading> readKey(const std::string& key);
// The same for a key whose type and size are already known: one call to the SMC instead of two.
std::optional<double> readKey(const std::string& key, const std::string& type, uint32_t size);

// The fans, by increasing index (at most four). The factory minimum of each is the one stored in
// `factoryFile` when it is usable, else the minimum the SMC holds now; the file is written when what it
// should hold changed.
std::vector<Fan> loadFans(const std::string& factoryFile);
