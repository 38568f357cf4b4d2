#include "thermal/SensorReader.h"

#include "platform/Unicode.h"
#include "smc/Smc.h"
#include "thermal/TemperatureMonitor.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <algorithm>

namespace {

// A text of at most four characters from a zero-filled five-byte buffer, up to its first NUL.
std::string keyText(const char (&bytes)[5])
{
    return std::string(bytes, strnlen(bytes, 4));
}

// Key information, a read of its bytes and their decoding, as one key is read outside discovery.
std::optional<double> readKey(const std::string& key)
{
    uint32_t size = 0;
    char type[5] = {};
    if (!smc_key_info(key.c_str(), &size, type) || size < 1 || size > 32)
        return std::nullopt;
    uint8_t bytes[32] = {};
    if (!smc_read_bytes(key.c_str(), size, bytes))
        return std::nullopt;
    return TemperatureMonitor::decode(keyText(type), bytes, static_cast<int>(size));
}

}  // namespace

const std::vector<std::string>& SensorReader::fallbackKeys()
{
    static const std::vector<std::string> keys = {
        "TCMX", "TCXC", "TC0D", "TC0E", "TC0F", "TC0P", "TC0H", "TC1C", "TC2C", "TC3C", "TC4C", "TG0D", "TG0P",
        "TB0T", "TM0P", "TPCD", "Ts0P", "TW0P", "TA0P", "Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L", "Tp0P",
        "Tp0T", "Tp0X", "Tp0b", "Tp1h", "Tp1t", "Tp1p", "Tp1l", "Te05", "Te0L", "Te0P", "Te0S", "Tg05", "Tg0D",
        "Tf04", "Tf09", "Tf0A", "Tf0B", "Tf0D", "Tf0E", "Tf44", "Tf49", "Tf4A", "Tf4B", "Tf4D", "Tf4E",
    };
    return keys;
}

void SensorReader::discover()
{
    // Once per reader, even when nothing is found: the key list does not change while the machine runs.
    m_discovered = true;
    std::vector<std::string> candidates;
    const uint32_t count = smc_key_count();
    for (uint32_t i = 0; i < count; ++i) {
        char key[5] = {};
        if (!smc_key_at(i, key))
            continue;
        std::string text = Unicode::repaired(keyText(key));
        if (!text.empty() && text[0] == 'T')
            candidates.push_back(std::move(text));
    }
    if (candidates.empty())
        candidates = fallbackKeys();
    for (const std::string& key : candidates) {
        uint32_t size = 0;
        char type[5] = {};
        if (!smc_key_info(key.c_str(), &size, type))
            continue;
        const std::string typeText = keyText(type);
        if (!TemperatureMonitor::isTemperatureType(typeText, size))
            continue;
        uint8_t bytes[32] = {};
        if (!smc_read_bytes(key.c_str(), size, bytes))
            continue;
        const auto value = TemperatureMonitor::decode(typeText, bytes, static_cast<int>(size));
        // A first reading outside this range is a key that exists but holds no real sensor.
        if (value && *value > 5 && *value < 130)
            m_sensorKeys.push_back({key, typeText, size});
    }
}

std::optional<TempSnapshot> SensorReader::sample()
{
    if (!smc_open())
        return std::nullopt;
    if (!m_discovered)
        discover();

    TempSnapshot snap;
    for (const SensorKey& k : m_sensorKeys) {
        if (k.size < 1 || k.size > 32)
            continue;
        uint8_t bytes[32] = {};
        if (!smc_read_bytes(k.key.c_str(), k.size, bytes))
            continue;
        const auto value = TemperatureMonitor::decode(k.type, bytes, static_cast<int>(k.size));
        if (!value || !(*value > 0 && *value < 130))
            continue;
        const auto described = TemperatureMonitor::describe(k.key);
        snap.sensors.push_back({k.key, described.label, described.group, *value});
    }
    std::tie(snap.cpu, snap.cpuSource) = TemperatureMonitor::cpuTemperature(snap.sensors);

    // A count that is no finite number, or negative, means no fans; more than eight are not read.
    const auto fanCount = readKey("FNum");
    int fans = 0;
    if (fanCount && std::isfinite(*fanCount) && *fanCount > 0)
        fans = static_cast<int>(std::min<double>(std::trunc(*fanCount), maxFans));
    for (int i = 0; i < fans; ++i) {
        const std::string prefix = "F" + std::to_string(i);
        const auto rpm = readKey(prefix + "Ac");
        if (!rpm)
            continue;
        snap.fans.push_back({i, *rpm, readKey(prefix + "Mn"), readKey(prefix + "Mx")});
    }

    if (snap.sensors.empty() && snap.fans.empty())
        return std::nullopt;
    snap.fansWritable = !snap.fans.empty() && smc_fans_writable();
    return snap;
}
