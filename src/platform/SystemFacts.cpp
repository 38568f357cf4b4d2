/*
 * Reads facts about the machine from small kernel and distribution files and parses them into
 * plain values. The public readers build their paths with below(), read with a size cap and turn a
 * failure or malformed text into an empty optional, some after trying a second source. The core
 * counts combine readCpuinfo, parseCpuList and namedCores. Nothing is cached, so each call reads
 * the files again. The short functions at the end ask the running system directly and take no
 * root.
 */
#include "platform/SystemFacts.h"

#include "platform/FileIO.h"
#include "platform/PathText.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SystemFacts {

namespace {

// With the default root the path is used as it stands; another root is put in front of it.
std::string below(const std::string& root, const std::string& absolutePath)
{
    return root == "/" ? absolutePath : PathText::appending(root, absolutePath);
}

std::optional<std::string> readBelow(const std::string& root, const std::string& absolutePath)
{
    // The kernel's files are small; a cap keeps a fixture mistake from reading a huge file.
    return FileIO::readFile(below(root, absolutePath), 4 * 1024 * 1024);
}

// stat follows links, so a link to a folder counts as one. An empty path does not.
bool isFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// NUL counts as space too, so values padded with NUL bytes come out trimmed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0'; }

std::string trimmed(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(start, end - start));
}

// One trimmed line of a sysfs attribute file; nothing when missing or empty.
std::optional<std::string> attribute(const std::string& root, const std::string& absolutePath)
{
    const auto text = readBelow(root, absolutePath);
    if (!text)
        return std::nullopt;
    std::string value = trimmed(*text);
    if (value.empty())
        return std::nullopt;
    return value;
}

// One processor block of /proc/cpuinfo.
struct Processor {
    // Empty when the block has no "processor" line or its value is not a plain number; namedCores
    // then leaves the block out when it is given a list of CPUs.
    std::optional<int> number;
    std::optional<std::string> modelName;
    std::optional<std::string> physicalId;
    std::optional<std::string> coreId;
};

// Splits the text into blocks at blank lines. A block is kept once it has had a line with a colon,
// so several blank lines in a row add no empty processors. A file that cannot be read gives an
// empty list.
std::vector<Processor> readCpuinfo(const std::string& root)
{
    std::vector<Processor> out;
    const auto text = readBelow(root, "/proc/cpuinfo");
    if (!text)
        return out;
    Processor current;
    bool any = false;
    size_t pos = 0;
    while (pos <= text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        const std::string_view line(text->data() + pos, end - pos);
        const size_t colon = line.find(':');
        if (trimmed(line).empty()) {
            if (any)
                out.push_back(current);
            current = {};
            any = false;
        } else if (colon != std::string_view::npos) {
            const std::string key = trimmed(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            any = true;
            if (key == "processor") {
                char* stop = nullptr;
                const long n = std::strtol(value.c_str(), &stop, 10);
                // The whole value must be a number from 0 to 1048575. Anything else leaves the
                // number empty, and the rest of the block is still used.
                if (!value.empty() && stop && *stop == '\0' && n >= 0 && n < 1 << 20)
                    current.number = static_cast<int>(n);
            } else if (key == "model name" && !current.modelName) {
                current.modelName = value;
            } else if (key == "physical id") {
                current.physicalId = value;
            } else if (key == "core id") {
                current.coreId = value;
            }
        }
        if (end == text->size())
            break;
        pos = end + 1;
    }
    // The last block may end with the file instead of a blank line.
    if (any)
        out.push_back(current);
    return out;
}

// A kernel CPU list such as "0-3,6,8-9"; nothing when it does not parse.
std::optional<std::set<int>> parseCpuList(std::string_view text)
{
    // An empty list is a valid answer, an empty set, and differs from text that does not parse.
    // Callers that need at least one CPU check for it themselves.
    std::set<int> out;
    const std::string list = trimmed(text);
    if (list.empty())
        return out;
    size_t pos = 0;
    // The bound includes the end of the list, so a trailing comma as in "0," leads to an empty
    // part, which is refused below.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string part = list.substr(pos, comma - pos);
        const size_t dash = part.find('-');
        char* stop = nullptr;
        // For "8-9" this reads 8 and stops at the dash, and the second strtol reads 9. A part such
        // as "-3" reads as a negative number and is refused.
        const long first = std::strtol(part.c_str(), &stop, 10);
        if (stop == part.c_str() || first < 0)
            return std::nullopt;
        long last = first;
        if (dash != std::string::npos) {
            const char* rest = part.c_str() + dash + 1;
            last = std::strtol(rest, &stop, 10);
            if (stop == rest)
                return std::nullopt;
        }
        // Text left after the number, a reversed range such as "5-2" or a span above 65536 refuses
        // the whole list. The span limit keeps a bad file from filling the set with a huge range.
        if (*stop != '\0' || last < first || last - first > 1 << 16)
            return std::nullopt;
        for (long n = first; n <= last; ++n)
            out.insert(static_cast<int>(n));
        if (comma == list.size())
            break;
        pos = comma + 1;
    }
    return out;
}

// Distinct (physical id, core id) pairs among the processors (only those in `logical` when given);
// nothing when a processor lacks the ids.
std::optional<int> namedCores(const std::vector<Processor>& processors, const std::set<int>* logical)
{
    // Core ids may repeat from one package to the next, so the physical id is part of the key. Two
    // threads of one core share a pair: (0,0), (0,0), (0,1), (0,1) count as 2 cores.
    std::set<std::pair<std::string, std::string>> pairs;
    for (const Processor& p : processors) {
        if (logical && (!p.number || !logical->count(*p.number)))
            continue;
        // One processor without ids makes the count unreliable, so the whole answer is dropped and
        // the caller falls back to another source.
        if (!p.physicalId || !p.coreId)
            return std::nullopt;
        pairs.insert({*p.physicalId, *p.coreId});
    }
    if (pairs.empty())
        return std::nullopt;
    return static_cast<int>(pairs.size());
}

// Unquotes one os-release value (shell-like: double quotes with backslash escapes, single quotes).
std::string osReleaseValue(std::string_view raw)
{
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

// Changes only A to Z, whatever the locale.
std::string lowercasedAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<std::string> productName(const std::string& root)
{
    return attribute(root, "/sys/class/dmi/id/product_name");
}

std::optional<std::string> productSerial(const std::string& root)
{
    return attribute(root, "/sys/class/dmi/id/product_serial");
}

std::optional<std::string> cpuModelName(const std::string& root)
{
    for (const Processor& p : readCpuinfo(root))
        if (p.modelName && !p.modelName->empty())
            return p.modelName;
    return std::nullopt;
}

std::optional<int> physicalCores(const std::string& root)
{
    // Needs the ids in cpuinfo. Without them the CPUs online are counted instead, and there each
    // thread counts by itself: "0-3,6" gives 5.
    if (const auto named = namedCores(readCpuinfo(root), nullptr))
        return named;
    if (const auto online = readBelow(root, "/sys/devices/system/cpu/online"))
        if (const auto cpus = parseCpuList(*online); cpus && !cpus->empty())
            return static_cast<int>(cpus->size());
    return std::nullopt;
}

std::optional<std::pair<int, int>> hybridCores(const std::string& root)
{
    // Hybrid Intel CPUs expose one PMU folder per core type; both must exist.
    const std::string performance = below(root, "/sys/devices/cpu_core");
    const std::string efficiency = below(root, "/sys/devices/cpu_atom");
    if (!isFolder(performance) || !isFolder(efficiency))
        return std::nullopt;
    const auto performanceList = FileIO::readFile(PathText::appending(performance, "cpus"), 4096);
    const auto efficiencyList = FileIO::readFile(PathText::appending(efficiency, "cpus"), 4096);
    if (!performanceList || !efficiencyList)
        return std::nullopt;
    const auto performanceCpus = parseCpuList(*performanceList);
    const auto efficiencyCpus = parseCpuList(*efficiencyList);
    if (!performanceCpus || !efficiencyCpus || performanceCpus->empty() || efficiencyCpus->empty())
        return std::nullopt;
    const std::vector<Processor> processors = readCpuinfo(root);
    // Maps one type's logical CPUs to cores. If "0-3" are two cores with two threads each and
    // "4-7" are single-thread cores, the result is (2, 4). Where the ids are missing, the number
    // of logical CPUs stands in.
    const auto physical = [&](const std::set<int>& logical) {
        return namedCores(processors, &logical).value_or(static_cast<int>(logical.size()));
    };
    return std::make_pair(physical(*performanceCpus), physical(*efficiencyCpus));
}

std::optional<uint64_t> installedMemory(const std::string& root)
{
    const std::string folder = below(root, "/sys/devices/system/memory");
    if (const auto sizeText = FileIO::readFile(PathText::appending(folder, "block_size_bytes"), 256)) {
        const std::string hex = trimmed(*sizeText);
        char* stop = nullptr;
        errno = 0;
        // The kernel writes the size in hexadecimal without a prefix, hence base 16: "8000000" is
        // 134217728 bytes, or 128 MiB. With 64 blocks that makes 8 GiB.
        const unsigned long long blockSize = std::strtoull(hex.c_str(), &stop, 16);
        uint64_t blocks = 0;
        if (!hex.empty() && *stop == '\0' && errno == 0 && blockSize > 0) {
            // The folder holds other entries as well. Only folders named "memory" plus digits
            // count, so "memory12" does and "block_size_bytes" does not. A folder that cannot be
            // listed gives no blocks.
            for (const std::string& name : FileIO::listFolder(folder).value_or(std::vector<std::string> {}))
                if (name.size() > 6 && name.compare(0, 6, "memory") == 0
                    && name.find_first_not_of("0123456789", 6) == std::string::npos
                    && isFolder(PathText::appending(folder, name)))
                    ++blocks;
        }
        // Testing blocks first avoids a division by zero, and the division shows whether the
        // product fits in 64 bits. If either test fails, meminfo is used.
        if (blocks > 0 && blockSize <= UINT64_MAX / blocks)
            return static_cast<uint64_t>(blockSize) * blocks;
    }
    // The fallback is usually somewhat below the installed amount, because MemTotal leaves out
    // memory the kernel reserved at boot.
    const auto meminfo = readBelow(root, "/proc/meminfo");
    if (!meminfo)
        return std::nullopt;
    const size_t at = meminfo->find("MemTotal:");
    // The match must stand at the start of a line, not inside a longer key.
    if (at == std::string::npos || (at > 0 && (*meminfo)[at - 1] != '\n'))
        return std::nullopt;
    const char* start = meminfo->c_str() + at + 9;
    char* stop = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // value must be cleared first.
    errno = 0;
    const unsigned long long kib = std::strtoull(start, &stop, 10);
    if (stop == start || errno != 0 || kib == 0 || kib > UINT64_MAX / 1024)
        return std::nullopt;
    // The file's "kB" are units of 1024 bytes: 16384000 becomes 16777216000.
    return static_cast<uint64_t>(kib) * 1024;
}

std::optional<OsRelease> osRelease(const std::string& root)
{
    auto text = readBelow(root, "/etc/os-release");
    // Tried only when the first file cannot be read; the two are not merged when the first lacks a
    // key.
    if (!text)
        text = readBelow(root, "/usr/lib/os-release");
    if (!text)
        return std::nullopt;
    std::optional<std::string> name;
    std::optional<std::string> version;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = trimmed(std::string_view(*text).substr(pos, end - pos));
        // Moved on before the checks, so that the continue below cannot stay on the same line.
        pos = end + 1;
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // The key must match exactly, so PRETTY_NAME is not taken for NAME. When a key appears
        // twice the last one wins, as it would in a shell.
        const std::string key = line.substr(0, eq);
        if (key == "NAME")
            name = osReleaseValue(std::string_view(line).substr(eq + 1));
        else if (key == "VERSION_ID")
            version = osReleaseValue(std::string_view(line).substr(eq + 1));
    }
    OsRelease out;
    // os-release says a missing NAME means "Linux".
    out.name = name && !name->empty() ? *name : "Linux";
    if (version && !version->empty())
        out.versionId = version;
    return out;
}

std::optional<std::string> efiVariable(const std::string& name, const std::string& guid, const std::string& root)
{
    // efivarfs names files "<Name>-<guid>" with the GUID in lower case.
    const std::string path = below(root, "/sys/firmware/efi/efivars/" + name + "-" + lowercasedAscii(guid));
    const auto bytes = FileIO::readFile(path, 64 * 1024);
    if (!bytes || bytes->size() <= 4)
        return std::nullopt;
    // The data is returned as raw bytes and may hold NULs, so use its size and not a C string. A
    // file of 10 bytes gives 6.
    return bytes->substr(4);
}

// sysconf returns -1 on failure, which the lower bound turns into 1.
int onlineProcessors() { return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))); }

uint64_t pageSize() { return static_cast<uint64_t>(std::max(1L, sysconf(_SC_PAGESIZE))); }

uid_t realUserId() { return getuid(); }

uid_t effectiveUserId() { return geteuid(); }

gid_t realGroupId() { return getgid(); }

pid_t processId() { return getpid(); }

// Here the bound is 0, so a failure shows as 0: check for it before dividing by the result.
long clockTicksPerSecond() { return std::max(0L, sysconf(_SC_CLK_TCK)); }

}  // namespace SystemFacts
