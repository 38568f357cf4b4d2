/*
 * Offers a folder of driver attribute files as a table of four-character keys. Loading fills
 * m_entries, preferably by walking the driver's own key index, and then derives the base class's
 * table from that same list. Later calls arrive as a position in the table, which read and write
 * use directly on m_entries, so the two must keep the same order. Reading an indexed key takes two
 * steps that belong together: the index is written to the folder first, and the files read next
 * describe the key it selected.
 */
#include "smc/AppleSmcDriver.h"

#include "platform/AttributeFile.h"
#include "smc/Codec.h"
#include "smc/KeyTableBackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AppleSmcDriver {

namespace {

// Limits the work of loading, since each indexed key costs one file write and three file reads.
constexpr uint32_t kMaxKeys = 4096;
// The fan number takes a single digit in a four-character key, so the names run from F0 to F9.
constexpr int kMaxFans = 10;

struct Entry {
    enum class Source { KeyAtIndex, KeyCount, FanCount, FanFile, TempFile };
    std::string name;
    std::string type;
    uint32_t size = 0;
    Source source = Source::KeyAtIndex;
    // For FanCount it holds the number of fans instead, which readEntry returns as the value of
    // "FNum".
    uint32_t index = 0;       // KeyAtIndex: the driver's index
    std::string file;         // FanFile, TempFile: its name in the driver's folder
};

class Driver : public FolderKeyTable {
protected:
    bool load() override
    {
        // A failed index walk leaves m_entries untouched, so synthesise starts from an empty list.
        if (!loadFromKeyIndex())
            synthesise();
        setTableByName(m_entries, [](const Entry& e) {
            TableKey k = key(e.name, e.type, e.size);
            // Only a fan's minimum speed is written, into its fan<i+1>_min file.
            k.writable = e.name.size() == 4 && e.name[0] == 'F' && e.name[1] >= '0' && e.name[1] <= '9'
                         && e.name.compare(2, 2, "Mn") == 0;
            // A "#KEY" listed by the driver itself has source KeyAtIndex, so it is not flagged
            // here and is read like the other indexed keys.
            k.countsKeys = e.source == Entry::Source::KeyCount;
            return k;
        });
        return !m_entries.empty();
    }

    std::optional<std::vector<uint8_t>> read(size_t index) const override { return readEntry(m_entries[index]); }

    int write(size_t index, const std::vector<uint8_t>& bytes, uint8_t& result) override
    {
        const std::string& name = m_entries[index].name;
        // Bytes 12 c0 of an "fpe2" key decode to 1200 RPM, so a write to "F0Mn" puts the text
        // "1200" into fan1_min.
        auto rpm = Codec::decode(m_entries[index].type, bytes);
        // An unusable speed is refused through result while the call itself returns 0; a file that
        // can't be written fails the call instead. The check also keeps NaN and infinity away from
        // lround.
        if (!rpm || !std::isfinite(*rpm) || *rpm < 0 || *rpm > 100000) {
            result = kSmcBadArgument;
            return 0;
        }
        // Relies on name[1] being a digit, which holds for the names load marks as writable.
        const std::string file = "fan" + std::to_string(name[1] - '0' + 1) + "_min";
        if (!AttributeFile::write(folder(), file, std::to_string(std::lround(*rpm))))
            return kSmcCallFailed;
        return 0;
    }

    bool changesOnWrite(size_t index) const override
    {
        const std::string& name = m_entries[index].name;
        // The base class is asked first, so the digit in the name is used only after it has
        // agreed. A fan without a minimum file counts as unchanged by a write.
        return KeyTableBackend::changesOnWrite(index)
               && AttributeFile::isFile(folder(), "fan" + std::to_string(name[1] - '0' + 1) + "_min");
    }

private:
    std::optional<std::string> readText(const std::string& name) const { return AttributeFile::readText(folder(), name); }
    std::optional<long long> readNumber(const std::string& name, long long low, long long high) const
    {
        return AttributeFile::readNumber(folder(), name, low, high);
    }

    const Entry* find(uint32_t key) const
    {
        // Names are compared in packed form, one entry after another; the first match wins.
        for (const Entry& e : m_entries)
            if (smc_pack(e.name.c_str()) == key)
                return &e;
        return nullptr;
    }

    // Must come before any read of the key_at_index files, which describe the key selected last.
    // It is const because it changes the driver's state and not this object's.
    bool selectIndex(uint32_t index) const { return AttributeFile::write(folder(), "key_at_index", std::to_string(index)); }

    bool loadFromKeyIndex()
    {
        auto count = readNumber("key_count", 1, kMaxKeys);
        if (!count)
            return false;
        // Collected aside, so that a failure halfway through doesn't leave a partial list behind
        // for synthesise to add to.
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < static_cast<uint32_t>(*count); ++i) {
            if (!selectIndex(i))
                return false;
            auto name = readText("key_at_index_name");
            auto type = AttributeFile::read(folder(), "key_at_index_type", 64);
            auto length = readNumber("key_at_index_data_length", 1, 32);
            if (!name || name->size() != 4 || !type || type->size() < 4 || !length)
                return false;
            Entry e;
            e.name = *name;
            e.type = type->substr(0, 4);  // the type keeps its trailing space ("flt ")
            e.size = static_cast<uint32_t>(*length);
            e.index = i;
            entries.push_back(std::move(e));
        }
        m_entries = std::move(entries);
        // Added only when the driver's list lacks it, which keeps the name unique.
        if (!find(smc_pack("#KEY")))
            m_entries.push_back({"#KEY", "ui32", 4, Entry::Source::KeyCount, 0, {}});
        return true;
    }

    void synthesise()
    {
        int fans = 0;
        // Counting stops at the first missing number: with fan1_input and fan3_input alone, one
        // fan is found.
        while (fans < kMaxFans && AttributeFile::isFile(folder(), "fan" + std::to_string(fans + 1) + "_input"))
            ++fans;
        m_entries.push_back({"FNum", "ui8 ", 1, Entry::Source::FanCount, static_cast<uint32_t>(fans), {}});
        for (int i = 0; i < fans; ++i) {
            const std::string prefix = "fan" + std::to_string(i + 1) + "_";
            const std::string key = "F" + std::to_string(i);
            // Only the input file was looked for; the minimum and maximum entries are added
            // whether or not their files exist.
            m_entries.push_back({key + "Ac", "fpe2", 2, Entry::Source::FanFile, 0, prefix + "input"});
            m_entries.push_back({key + "Mn", "fpe2", 2, Entry::Source::FanFile, 0, prefix + "min"});
            m_entries.push_back({key + "Mx", "fpe2", 2, Entry::Source::FanFile, 0, prefix + "max"});
        }
        // Unlike fans, temperature numbers may have gaps, so a missing label skips just that
        // number.
        for (int n = 1; n <= 256; ++n) {
            auto label = readText("temp" + std::to_string(n) + "_label");
            if (!label)
                continue;
            // The label becomes the key name, so it must have four characters. On a duplicate the
            // lower number keeps the name, and the fan keys added above win over labels.
            if (label->size() != 4 || find(smc_pack(label->c_str())))
                continue;
            m_entries.push_back({*label, "sp78", 2, Entry::Source::TempFile, 0,
                                 "temp" + std::to_string(n) + "_input"});
        }
        m_entries.push_back({"#KEY", "ui32", 4, Entry::Source::KeyCount, 0, {}});
    }

    std::optional<std::vector<uint8_t>> readEntry(const Entry& e) const
    {
        switch (e.source) {
        case Entry::Source::KeyAtIndex: {
            if (!selectIndex(e.index))
                return std::nullopt;
            auto data = AttributeFile::read(folder(), "key_at_index_data", 64);
            // Longer data is cut to the key's declared size; shorter data fails the read.
            if (!data || data->size() < e.size)
                return std::nullopt;
            return std::vector<uint8_t>(data->begin(), data->begin() + e.size);
        }
        case Entry::Source::KeyCount:
            break;  // the table answers its own count
        case Entry::Source::FanCount:
            return std::vector<uint8_t> {static_cast<uint8_t>(e.index)};
        case Entry::Source::FanFile: {
            auto rpm = readNumber(e.file, 0, 1000000);
            if (!rpm)
                return std::nullopt;
            // Speeds too large for "fpe2" are clamped by encode: 20000 RPM would need 80000 and
            // becomes 65535.
            return Codec::encode("fpe2", static_cast<double>(*rpm));
        }
        case Entry::Source::TempFile: {
            // Millidegrees to signed 8.8 fixed point, kept within its range.
            auto milli = readNumber(e.file, -128000, 127996);
            if (!milli)
                return std::nullopt;
            // 45500 gives 45.5 × 256 = 11648, bytes 2d 80. The upper limit 127996 gives 32766.98,
            // which rounds to 32767, the largest int16_t.
            const auto v = static_cast<int16_t>(std::lround(static_cast<double>(*milli) * 256.0 / 1000.0));
            const auto u = static_cast<uint16_t>(v);
            return std::vector<uint8_t> {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u & 0xff)};
        }
        }
        return std::nullopt;
    }

    std::vector<Entry> m_entries;
};

}  // namespace

std::unique_ptr<SmcBackend> open(const std::string& folder)
{
    return FolderKeyTable::open(std::make_unique<Driver>(), folder);
}

}  // namespace AppleSmcDriver
