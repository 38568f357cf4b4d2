// Fuzzes the emulated SMC file: parsing any text, answering calls on what parsed, and rewriting the
// text after a write, which must parse again to the same keys.

#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    EmulatedSmc::Parsed parsed = EmulatedSmc::parse(text);
    if (!parsed.table)
        return 0;
    EmulatedSmc::Table& table = *parsed.table;
    const size_t keyCount = table.keys.size();
    for (uint32_t i = 0; i <= keyCount && i < 64; ++i) {
        SmcRecord in {}, out {};
        in.command = kSmcKeyAtIndex;
        in.index = i;
        EmulatedSmc::answer(table, in, out, nullptr);
        if ((i < keyCount) != (out.result == 0))
            std::abort();
    }
    for (size_t k = 0; k < keyCount && k < 64; ++k) {
        const EmulatedSmc::Key key = table.keys[k];
        for (uint8_t command : {kSmcKeyInfo, kSmcReadBytes, kSmcWriteBytes}) {
            SmcRecord in {}, out {};
            in.key = smc_pack(key.name.c_str());
            in.command = command;
            in.dataSize = static_cast<uint32_t>(key.value.size());
            for (size_t b = 0; b < in.dataSize; ++b)
                in.bytes[b] = data[(b * 7 + k) % size];
            std::optional<EmulatedSmc::Write> write;
            EmulatedSmc::answer(table, in, out, &write);
            if (write && write->changed) {
                const std::string again = EmulatedSmc::rewritten(text, table, write->keyIndex);
                const EmulatedSmc::Parsed reparsed = EmulatedSmc::parse(again);
                if (!reparsed.table || reparsed.table->keys.size() != keyCount
                    || reparsed.table->keys[write->keyIndex].value != table.keys[write->keyIndex].value)
                    std::abort();
            }
        }
    }
    return 0;
}
