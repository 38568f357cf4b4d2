// Fuzzes the emulated SMC file: parsing any text, answering calls on the backend opened over that text,
// and rewriting the file after a write, which must parse again to the same keys.

#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Parses the input once in memory as the reference, then writes the same text to a file, sends
// calls to a backend opened over it and compares the file's keys with the reference. Input that
// gives no table, or one marked openFails, ends the run early. The path stays the same for the
// whole process and each run overwrites the file; the process number keeps parallel fuzzers apart.
const std::string& filePath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/fuzz-smc-" + std::to_string(getpid()) + ".txt";
    }();
    return path;
}

bool writeText(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const EmulatedSmc::Parsed parsed = EmulatedSmc::parse(text);
    if (!parsed.table || parsed.table->openFails)
        return 0;
    const std::string& path = filePath();
    // Removed before the backend opens, so a log from the previous input can't carry over.
    std::remove((path + ".log").c_str());
    if (!writeText(path, text))
        return 0;
    const auto backend = EmulatedSmc::open(path);
    if (!backend)
        return 0;
    const size_t keyCount = parsed.table->keys.size();
    // Goes one past the last index on purpose: 3 keys are asked for 0 to 3. From 64 keys on, the
    // cap stops it earlier.
    for (uint32_t i = 0; i <= keyCount && i < 64; ++i) {
        SmcRecord in {}, out {};
        in.command = kSmcKeyAtIndex;
        in.index = i;
        backend->call(in, out);
    }
    for (size_t k = 0; k < keyCount && k < 64; ++k) {
        const EmulatedSmc::Key& key = parsed.table->keys[k];
        // The write comes last, so a key's info and read calls precede its own change.
        for (uint8_t command : {kSmcKeyInfo, kSmcReadBytes, kSmcWriteBytes}) {
            SmcRecord in {}, out {};
            in.key = smc_pack(key.name.c_str());
            in.command = command;
            in.dataSize = static_cast<uint32_t>(key.value.size());
            // dataSize keeps the full value length even when it exceeds the record's array; only
            // the copy stops there. The bytes are drawn from the input: with size 10 and k 2, from
            // positions 2, 9 and 6.
            for (size_t b = 0; b < in.dataSize && b < sizeof in.bytes; ++b)
                in.bytes[b] = data[(b * 7 + k) % size];
            backend->call(in, out);
        }
    }
    // Whatever the writes changed, the file still reads as the same keys in the same order.
    const EmulatedSmc::Parsed again = EmulatedSmc::parse(readText(path));
    // The counts must match before the loop below may index both tables.
    if (!again.table || again.table->keys.size() != keyCount)
        std::abort();
    // Covers every key, including those past the first 64. Value contents aren't compared, since
    // the writes may change them.
    for (size_t k = 0; k < keyCount; ++k)
        if (again.table->keys[k].name != parsed.table->keys[k].name
            || again.table->keys[k].value.size() != parsed.table->keys[k].value.size())
            std::abort();
    return 0;
}
