/*
 * Presents the kernel's hardware monitor folders as a read-only table of SMC keys. Loading lists
 * the devices in number order, names their temperature inputs, and then appends the fans, the fan
 * count and the key count. A temperature gets a name suggested by its device and label, or a
 * numbered one when that is missing or taken. One Namer serves all devices during a load, so the
 * order of discovery decides which sensor gets a contested name. Reads go through the device
 * folders kept open since loading and encode the number found there.
 */
#include "smc/HwmonSmc.h"

#include "platform/AttributeFile.h"
#include "smc/Codec.h"
#include "smc/KeyTableBackend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace HwmonSmc {

namespace {

constexpr int kMaxFans = 10;   // F0Ac ... F9Ac: one digit in a four-character key
constexpr int kMaxDigit = 10;  // TC0C ... TC9C

// A label or name, without the white space some drivers end it with.
std::optional<std::string> readLabel(int folderFd, const std::string& name)
{
    auto text = AttributeFile::readText(folderFd, name);
    // A label made only of spaces becomes empty, which meaningfulKey treats like a missing one.
    while (text && !text->empty() && text->back() == ' ')
        text->pop_back();
    return text;
}

// The number N of "<prefix>N<suffix>" ("temp3_input" -> 3), or none.
std::optional<int> numberIn(const std::string& name, std::string_view prefix, std::string_view suffix)
{
    // Demands at least one character between prefix and suffix and keeps the two from overlapping:
    // "temp_input" is refused.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // At most four digits, so std::stoi below can't overflow.
    if (digits.empty() || digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return std::nullopt;
    return std::stoi(digits);
}

struct Entry {
    enum class Source { KeyCount, FanCount, Temperature, Fan };
    std::string name;
    std::string type;
    uint32_t size = 0;
    Source source = Source::Temperature;
    // An index into m_devices, so that vector must keep its order once entries exist.
    size_t device = 0;   // Temperature, Fan: the device whose folder holds `file`
    std::string file;
    uint32_t count = 0;  // FanCount
};

struct Device {
    // Owns the descriptor, so dropping a Device closes its folder.
    UniqueFd folder;
    std::string name;
    std::vector<int> temps;  // temp<N>_input, by N
    std::vector<int> fans;   // fan<N>_input, by N
};

// Device folders in the order of their numbers ("hwmon2" before "hwmon10").
std::vector<Device> listDevices(int folder)
{
    std::vector<std::pair<std::pair<int, std::string>, std::string>> order;
    for (const std::string& entry : AttributeFile::list(folder).value_or(std::vector<std::string> {})) {
        const auto n = numberIn(entry, "hwmon", "");
        // A name without a number sorts after the numbered ones, whose largest number is 9999;
        // ties are settled by the name itself.
        order.push_back({{n.value_or(1 << 30), entry}, entry});
    }
    std::sort(order.begin(), order.end());
    std::vector<Device> devices;
    for (const auto& [sortKey, entry] : order) {
        Device d;
        d.folder = AttributeFile::openFolderAt(folder, entry);
        if (!d.folder)
            continue;
        // A device without a readable name stays in the list; an empty name matches no rule in
        // meaningfulKey, so its sensors get numbered keys.
        d.name = readLabel(d.folder.get(), "name").value_or("");
        for (const std::string& file : AttributeFile::list(d.folder.get()).value_or(std::vector<std::string> {})) {
            if (auto n = numberIn(file, "temp", "_input"))
                d.temps.push_back(*n);
            else if (auto f = numberIn(file, "fan", "_input"))
                d.fans.push_back(*f);
        }
        // Directory order is not relied on. Sorting makes "first of the device" mean the lowest
        // number, and puts temp2 before temp10 when cores are counted.
        std::sort(d.temps.begin(), d.temps.end());
        std::sort(d.fans.begin(), d.fans.end());
        // Folders without temperature or fan inputs are left out, so device indexes count only the
        // ones kept.
        if (!d.temps.empty() || !d.fans.empty())
            devices.push_back(std::move(d));
    }
    return devices;
}

// Valid for 0 to 9 only; callers check the range before calling.
std::string digit(int n) { return std::string(1, static_cast<char>('0' + n)); }

// Hands out key names: each name once; a sensor whose meaningful name is taken (or has none) gets the
// next Tz<nn>.
class Namer {
public:
    bool take(const std::string& key)
    {
        // A refusal records nothing, so the caller can go on to ask for a numbered name.
        if (key.size() != 4 || m_taken.count(key))
            return false;
        m_taken.insert(key);
        return true;
    }

    std::optional<std::string> generic()
    {
        static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        // Counts in base 36 through 1296 names, "Tz00" to "Tzzz"; position 37 gives "Tz11". m_next
        // never goes back, so each name is tried once.
        while (m_next < 36 * 36) {
            std::string key = std::string("Tz") + digits[m_next / 36] + digits[m_next % 36];
            ++m_next;
            if (take(key))
                return key;
        }
        return std::nullopt;
    }

    // These counters run across all devices of a load. Each call uses up a number, even if the
    // caller then finds it too large for one digit.
    int nextCore() { return m_cores++; }
    int nextGpu() { return m_gpus++; }
    int nextDrive() { return m_drives++; }
    int nextBattery() { return m_batteries++; }

private:
    std::set<std::string> m_taken;
    int m_next = 0;
    int m_cores = 0, m_gpus = 0, m_drives = 0, m_batteries = 0;
};

// The meaningful key for one temperature input of a device, before collisions are settled.
std::optional<std::string> meaningfulKey(const Device& d, const std::string& label, bool firstOfDevice, int deviceOrdinal,
                                         Namer& namer)
{
    // No result means there is no fitting name, and load then asks the namer for a numbered one. A
    // result may still be refused there as already taken.
    const std::string& n = d.name;
    if (n == "coretemp") {
        if (label.starts_with("Package id ")) {
            // Skips the 11 characters of "Package id ", so "Package id 0" gives "TC0D".
            const std::string id = label.substr(11);
            if (id.size() == 1 && std::isdigit(static_cast<unsigned char>(id[0])))
                return "TC" + id + "D";
            return std::nullopt;
        }
        if (label.starts_with("Core ")) {
            // Uses a running count and not the number in the label: "Core 0" and "Core 4" become
            // "TC0C" and "TC1C". With several coretemp devices the count carries on from one to
            // the next.
            const int core = namer.nextCore();
            return core < kMaxDigit ? std::optional<std::string>("TC" + digit(core) + "C") : std::nullopt;
        }
        return std::nullopt;
    }
    if (n == "k10temp" || n == "zenpower") {
        // A first input without a label is treated as if it were labelled "Tctl".
        if (label == "Tctl" || (label.empty() && firstOfDevice))
            return std::string("TCXC");
        if (label == "Tdie")
            return std::string("TC0D");
        if (label.starts_with("Tccd")) {
            const std::string ccd = label.substr(4);
            // Labels count from 1 and keys from 0, so "Tccd1" becomes "TC0C".
            if (ccd.size() == 1 && ccd[0] >= '1' && ccd[0] <= '9')
                return "TC" + digit(ccd[0] - '1') + "C";
        }
        return std::nullopt;
    }
    // Both device names lead to the same key; the device listed first gets it and a later one
    // falls back to a numbered name.
    if (n == "cpu_thermal" || n == "acpitz")
        return firstOfDevice ? std::optional<std::string>("TC0P") : std::nullopt;
    // Neither this rule nor the next looks at the input's position, so a second input asks for the
    // same name and gets a numbered one.
    if (n.starts_with("pch_"))
        return std::string("TPCD");
    if (n.starts_with("iwlwifi"))
        return std::string("TW0P");
    if (n == "amdgpu" || n == "radeon" || n == "nouveau") {
        // The ordinal is shared by the three graphics drivers, so cards of different drivers don't
        // compete for a digit.
        if (deviceOrdinal >= kMaxDigit)
            return std::nullopt;
        if (label.empty() || label == "edge")
            return "TG" + digit(deviceOrdinal) + "D";
        if (label == "junction")
            return "TG" + digit(deviceOrdinal) + "J";
        if (label == "mem")
            return "TG" + digit(deviceOrdinal) + "M";
        return std::nullopt;
    }
    if (n == "nvme") {
        if (deviceOrdinal >= kMaxDigit)
            return std::nullopt;
        // The drive number is shared with "drivetemp" devices: an nvme device listed first has
        // "TH0V", and a drivetemp device after it "TH1P".
        if (label == "Composite" || (label.empty() && firstOfDevice))
            return "TH" + digit(deviceOrdinal) + "V";
        if (label == "Sensor 1")
            return "TH" + digit(deviceOrdinal) + "a";
        if (label == "Sensor 2")
            return "TH" + digit(deviceOrdinal) + "b";
        if (label == "Sensor 3")
            return "TH" + digit(deviceOrdinal) + "c";
        return std::nullopt;
    }
    if (n == "drivetemp")
        return firstOfDevice && deviceOrdinal < kMaxDigit ? std::optional<std::string>("TH" + digit(deviceOrdinal) + "P")
                                                          : std::nullopt;
    if (n.starts_with("BAT") || n == "battery")
        return firstOfDevice && deviceOrdinal < kMaxDigit ? std::optional<std::string>("TB" + digit(deviceOrdinal) + "T")
                                                          : std::nullopt;
    return std::nullopt;
}

class Monitors : public FolderKeyTable {
protected:
    bool load() override
    {
        Namer namer;
        // Fans are gathered first and added after the temperatures, when their total is known.
        std::vector<std::pair<size_t, std::string>> fanFiles;
        m_devices = listDevices(folder());
        for (size_t device = 0; device < m_devices.size(); ++device) {
            const Device& d = m_devices[device];
            // Stays 0 for other kinds of device, whose naming rules don't use it. It is drawn once
            // per device, so all inputs of one card or drive share a digit.
            int ordinal = 0;
            if (d.name == "amdgpu" || d.name == "radeon" || d.name == "nouveau")
                ordinal = namer.nextGpu();
            else if (d.name == "nvme" || d.name == "drivetemp")
                ordinal = namer.nextDrive();
            else if (d.name.starts_with("BAT") || d.name == "battery")
                ordinal = namer.nextBattery();
            bool first = true;
            for (int t : d.temps) {
                const std::string base = "temp" + std::to_string(t);
                const std::string label = readLabel(d.folder.get(), base + "_label").value_or("");
                std::optional<std::string> key = meaningfulKey(d, label, first, ordinal, namer);
                // Cleared after the lowest-numbered input, whether or not that input got a
                // meaningful name.
                first = false;
                // A successful take also reserves the name, so it must run only once per key.
                if (!key || !namer.take(*key))
                    key = namer.generic();
                if (!key)
                    continue;
                m_entries.push_back({*key, "flt ", 4, Entry::Source::Temperature, device, base + "_input", 0});
            }
            for (int f : d.fans)
                if (static_cast<int>(fanFiles.size()) < kMaxFans)
                    fanFiles.emplace_back(device, "fan" + std::to_string(f) + "_input");
        }
        // Tested before the two count keys are added, since they would make the list non-empty
        // even without a sensor.
        if (m_entries.empty() && fanFiles.empty())
            return false;
        for (size_t i = 0; i < fanFiles.size(); ++i)
            m_entries.push_back(
                {"F" + std::to_string(i) + "Ac", "fpe2", 2, Entry::Source::Fan, fanFiles[i].first, fanFiles[i].second, 0});
        m_entries.push_back({"FNum", "ui8 ", 1, Entry::Source::FanCount, 0, {}, static_cast<uint32_t>(fanFiles.size())});
        m_entries.push_back({"#KEY", "ui32", 4, Entry::Source::KeyCount, 0, {}, 0});
        // Nothing is writable: the kernel's monitors are only read here.
        setTableByName(m_entries, [](const Entry& e) {
            TableKey k = key(e.name, e.type, e.size);
            // Marks the key whose value the base class supplies; readEntry has none for it.
            k.countsKeys = e.source == Entry::Source::KeyCount;
            return k;
        });
        return true;
    }

    std::optional<std::vector<uint8_t>> read(size_t index) const override { return readEntry(m_entries[index]); }

private:
    std::optional<std::vector<uint8_t>> readEntry(const Entry& e) const
    {
        switch (e.source) {
        case Entry::Source::KeyCount:
            break;  // the table answers its own count
        case Entry::Source::FanCount:
            // Fits in one byte, as load keeps at most kMaxFans fans.
            return std::vector<uint8_t> {static_cast<uint8_t>(e.count)};
        case Entry::Source::Fan: {
            // 16383 is the largest whole speed "fpe2" can hold: times 4 it is 65532, just within
            // 16 bits.
            auto rpm = AttributeFile::readNumber(m_devices[e.device].folder.get(), e.file, 0, 16383);
            if (!rpm)
                return std::nullopt;
            return Codec::encode("fpe2", static_cast<double>(*rpm));
        }
        case Entry::Source::Temperature: {
            // Millidegrees Celsius; a sensor with no reading now (ENODATA, a sleeping drive) fails.
            auto milli = AttributeFile::readNumber(m_devices[e.device].folder.get(), e.file, -1000000000LL, 1000000000LL);
            if (!milli)
                return std::nullopt;
            // 45500 becomes 45.5, whose float bits are 0x42360000; sent low byte first, that is 00
            // 00 36 42, the order Codec uses for "flt ".
            const auto bits = std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(*milli) / 1000.0));
            return std::vector<uint8_t> {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                         static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        }
        }
        return std::nullopt;
    }

    std::vector<Device> m_devices;  // their folders stay open: values are read at each call
    std::vector<Entry> m_entries;
};

}  // namespace

std::unique_ptr<SmcBackend> open(const std::string& folder)
{
    return FolderKeyTable::open(std::make_unique<Monitors>(), folder);
}

}  // namespace HwmonSmc
