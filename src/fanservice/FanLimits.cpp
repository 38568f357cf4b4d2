#include "fanservice/FanLimits.h"

#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Plist.h"
#include "smc/Codec.h"
#include "smc/Smc.h"

#include <cmath>

std::optional<KeyReading> readKey(const std::string& key)
{
    uint32_t size = 0;
    char type[5] = {};
    if (!smc_key_info(key.c_str(), &size, type))
        return std::nullopt;
    auto value = readKey(key, std::string(type, 4), size);
    if (!value)
        return std::nullopt;
    return KeyReading {*value, std::string(type, 4), size};
}

std::optional<double> readKey(const std::string& key, const std::string& type, uint32_t size)
{
    if (size < 1 || size > 32)
        return std::nullopt;
    uint8_t bytes[32] = {};
    if (!smc_read_bytes(key.c_str(), size, bytes))
        return std::nullopt;
    return Codec::decode(type, std::vector<uint8_t>(bytes, bytes + size));
}

namespace {

// The stored limits: a dictionary of numbers, or empty when the file is missing, unreadable, not a
// dictionary or holds anything that is not a number.
PlistValue readLimits(const std::string& path)
{
    auto root = Plist::readFile(path, 1024 * 1024);
    if (!root || !root->isDictionary())
        return PlistValue::makeDictionary();
    for (const auto& [key, value] : *root->asDictionary())
        if (!value.asReal())
            return PlistValue::makeDictionary();
    return *root;
}

}  // namespace

std::vector<Fan> loadFans(const std::string& factoryFile)
{
    std::vector<Fan> fans;
    if (!smc_open())
        return fans;
    uint8_t count = 0;
    if (!smc_key_info("FNum", nullptr, nullptr) || !smc_read_bytes("FNum", 1, &count))
        count = 0;
    const int n = std::min<int>(count, 4);

    const PlistValue asRead = readLimits(factoryFile);
    PlistValue limits = asRead;
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const std::string prefix = "F" + std::to_string(i);
        auto minimum = readKey(prefix + "Mn");
        if (!minimum || !std::isfinite(minimum->value))
            continue;
        auto maximum = readKey(prefix + "Mx");
        // A maximum that is no number cannot bound anything: the fan is left out like an unreadable one.
        if (!maximum || !std::isfinite(maximum->value) || maximum->value <= 0)
            continue;
        const std::string name = std::to_string(i);
        const PlistValue* storedValue = limits.get(name);
        const bool hasStored = storedValue && storedValue->asReal();
        const double s = hasStored ? *storedValue->asReal() : minimum->value;
        double factoryMin = s;
        if (!std::isfinite(s) || s <= 0 || s > maximum->value)
            factoryMin = std::min(maximum->value, minimum->value);
        if (!hasStored || s != factoryMin) {
            limits.set(name, PlistValue::makeReal(factoryMin));
            changed = true;
        }
        fans.push_back(Fan {i, factoryMin, maximum->value, minimum->type, minimum->size});
    }
    if (changed) {
        FileIO::makeDirectories(PathText::deletingLastComponent(factoryFile));
        // Made with its mode 0644 before it takes the name: no second change by path afterwards.
        Plist::writeFileAtomically(factoryFile, limits, 0644);
    }
    return fans;
}
