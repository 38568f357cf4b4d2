#include "app/SystemInfo.h"

#include "app/Localization.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Unicode.h"
#include "ui/FileSize.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kPatcherPlist = "/System/Library/CoreServices/OpenCore-Legacy-Patcher.plist";
constexpr const char* kMachineAttributes =
    "/System/Library/PrivateFrameworks/ServerInformation.framework/Versions/A/Resources/en.lproj/"
    "SIMachineAttributes.plist";
constexpr const char* kOCLPVariable = "OCLP-Version";
constexpr const char* kOCLPGuid = "4D1FDA02-38C7-4A6A-9CC6-4BCCA8B30102";

std::string below(const std::string& root, const std::string& absolutePath)
{
    return root == "/" ? absolutePath : PathText::appending(root, absolutePath);
}

std::optional<std::string> readBelow(const std::string& root, const std::string& absolutePath)
{
    // The kernel's files are small; a cap keeps a fixture mistake from reading a huge file.
    return FileIO::readFile(below(root, absolutePath), 4 * 1024 * 1024);
}

bool isTrimmed(char c, bool newlinesAndNul)
{
    if (c == ' ' || c == '\t')
        return true;
    return newlinesAndNul && (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0');
}

std::string trimmed(std::string_view text, bool newlinesAndNul = true)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isTrimmed(text[start], newlinesAndNul))
        ++start;
    while (end > start && isTrimmed(text[end - 1], newlinesAndNul))
        --end;
    return std::string(text.substr(start, end - start));
}

std::string replacingAll(std::string text, std::string_view what, std::string_view with)
{
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(what, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out.append(with);
        pos = hit + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// One processor block of /proc/cpuinfo.
struct Processor {
    std::optional<int> number;
    std::optional<std::string> modelName;
    std::optional<std::string> physicalId;
    std::optional<std::string> coreId;
};

std::vector<Processor> readCpuinfo(const std::string& hostRoot)
{
    std::vector<Processor> out;
    const auto text = readBelow(hostRoot, "/proc/cpuinfo");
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
    if (any)
        out.push_back(current);
    return out;
}

// A kernel CPU list such as "0-3,6,8-9"; nothing when it does not parse.
std::optional<std::set<int>> parseCpuList(std::string_view text)
{
    std::set<int> out;
    const std::string list = trimmed(text);
    if (list.empty())
        return out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string part = list.substr(pos, comma - pos);
        const size_t dash = part.find('-');
        char* stop = nullptr;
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
    std::set<std::pair<std::string, std::string>> pairs;
    for (const Processor& p : processors) {
        if (logical && (!p.number || !logical->count(*p.number)))
            continue;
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

std::string lowercasedAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool existsAtAll(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return true;
    // A folder on the way that may not be searched says nothing about the item: count it as there.
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

std::string SystemInfo::memoryText() const
{
    const double gib = static_cast<double>(memoryBytes) / 1073741824.0;
    return L("%d GB de RAM", static_cast<int64_t>(std::llround(gib)));
}

std::optional<std::string> SystemInfo::productName(const std::string& hostRoot)
{
    const auto text = readBelow(hostRoot, "/sys/class/dmi/id/product_name");
    if (!text)
        return std::nullopt;
    std::string value = trimmed(*text);
    if (value.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> SystemInfo::serialNumber(const std::string& hostRoot)
{
    // Readable by root only on most systems; an ordinary user simply has no serial number.
    const auto text = readBelow(hostRoot, "/sys/class/dmi/id/product_serial");
    if (!text)
        return std::nullopt;
    std::string value = trimmed(*text);
    if (value.empty())
        return std::nullopt;
    return Unicode::repaired(value);
}

std::optional<std::string> SystemInfo::cpuBrand(const std::string& hostRoot)
{
    for (const Processor& p : readCpuinfo(hostRoot))
        if (p.modelName && !p.modelName->empty())
            return Unicode::repaired(*p.modelName);
    return std::nullopt;
}

std::optional<int> SystemInfo::physicalCores(const std::string& hostRoot)
{
    if (const auto named = namedCores(readCpuinfo(hostRoot), nullptr))
        return named;
    if (const auto online = readBelow(hostRoot, "/sys/devices/system/cpu/online"))
        if (const auto cpus = parseCpuList(*online); cpus && !cpus->empty())
            return static_cast<int>(cpus->size());
    return std::nullopt;
}

std::optional<std::pair<int, int>> SystemInfo::perfLevelCores(const std::string& hostRoot)
{
    // Hybrid Intel CPUs expose one PMU folder per core type; both must exist.
    const std::string performance = below(hostRoot, "/sys/devices/cpu_core");
    const std::string efficiency = below(hostRoot, "/sys/devices/cpu_atom");
    if (!isDirectory(performance) || !isDirectory(efficiency))
        return std::nullopt;
    const auto performanceList = FileIO::readFile(PathText::appending(performance, "cpus"), 4096);
    const auto efficiencyList = FileIO::readFile(PathText::appending(efficiency, "cpus"), 4096);
    if (!performanceList || !efficiencyList)
        return std::nullopt;
    const auto performanceCpus = parseCpuList(*performanceList);
    const auto efficiencyCpus = parseCpuList(*efficiencyList);
    if (!performanceCpus || !efficiencyCpus || performanceCpus->empty() || efficiencyCpus->empty())
        return std::nullopt;
    const std::vector<Processor> processors = readCpuinfo(hostRoot);
    const auto physical = [&](const std::set<int>& logical) {
        return namedCores(processors, &logical).value_or(static_cast<int>(logical.size()));
    };
    return std::make_pair(physical(*performanceCpus), physical(*efficiencyCpus));
}

std::optional<uint64_t> SystemInfo::installedMemory(const std::string& hostRoot)
{
    const std::string folder = below(hostRoot, "/sys/devices/system/memory");
    if (const auto sizeText = FileIO::readFile(PathText::appending(folder, "block_size_bytes"), 256)) {
        const std::string hex = trimmed(*sizeText);
        char* stop = nullptr;
        errno = 0;
        const unsigned long long blockSize = std::strtoull(hex.c_str(), &stop, 16);
        uint64_t blocks = 0;
        if (!hex.empty() && *stop == '\0' && errno == 0 && blockSize > 0) {
            for (const std::string& name : FileIO::listFolder(folder).value_or(std::vector<std::string> {}))
                if (name.size() > 6 && name.compare(0, 6, "memory") == 0
                    && name.find_first_not_of("0123456789", 6) == std::string::npos
                    && isDirectory(PathText::appending(folder, name)))
                    ++blocks;
        }
        if (blocks > 0 && blockSize <= UINT64_MAX / blocks)
            return static_cast<uint64_t>(blockSize) * blocks;
    }
    const auto meminfo = readBelow(hostRoot, "/proc/meminfo");
    if (!meminfo)
        return std::nullopt;
    const size_t at = meminfo->find("MemTotal:");
    if (at == std::string::npos || (at > 0 && (*meminfo)[at - 1] != '\n'))
        return std::nullopt;
    const char* start = meminfo->c_str() + at + 9;
    char* stop = nullptr;
    errno = 0;
    const unsigned long long kib = std::strtoull(start, &stop, 10);
    if (stop == start || errno != 0 || kib == 0 || kib > UINT64_MAX / 1024)
        return std::nullopt;
    return static_cast<uint64_t>(kib) * 1024;
}

std::optional<std::string> SystemInfo::operatingSystem(const std::string& hostRoot)
{
    auto text = readBelow(hostRoot, "/etc/os-release");
    if (!text)
        text = readBelow(hostRoot, "/usr/lib/os-release");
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
        pos = end + 1;
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        if (key == "NAME")
            name = osReleaseValue(std::string_view(line).substr(eq + 1));
        else if (key == "VERSION_ID")
            version = osReleaseValue(std::string_view(line).substr(eq + 1));
    }
    // os-release says a missing NAME means "Linux".
    std::string out = name && !name->empty() ? *name : "Linux";
    if (version && !version->empty())
        out += " " + *version;
    return Unicode::repaired(out);
}

std::optional<std::string> SystemInfo::firmwareVariable(const std::string& hostRoot, const std::string& name,
                                                        const std::string& guid)
{
    // efivarfs names files "<Name>-<guid>" with the GUID in lower case.
    const std::string path = below(hostRoot, "/sys/firmware/efi/efivars/" + name + "-" + lowercasedAscii(guid));
    const auto bytes = FileIO::readFile(path, 64 * 1024);
    if (!bytes || bytes->size() <= 4)
        return std::nullopt;
    const std::string_view data = std::string_view(*bytes).substr(4);
    if (!Unicode::isValidUtf8(data))
        return std::nullopt;
    std::string value = trimmed(data);
    if (value.empty())
        return std::nullopt;
    return value;
}

std::string SystemInfo::cleanedCPUName(const std::optional<std::string>& brand)
{
    std::string name = brand ? replacingAll(replacingAll(*brand, "(R)", ""), "(TM)", "") : std::string("Intel");
    // One pass, as designed: three spaces leave two.
    return replacingAll(std::move(name), "  ", " ");
}

std::string SystemInfo::coresText(int physical, const std::optional<std::pair<int, int>>& perfLevels)
{
    if (perfLevels)
        return L("%d núcleos (%d de desempenho + %d de eficiência)", physical, perfLevels->first,
                 perfLevels->second);
    if (physical == 1)
        return L("1 núcleo");
    return L("%d núcleos", physical);
}

std::optional<std::string> SystemInfo::marketingNameFrom(const std::optional<std::string>& serial,
                                                         const std::optional<PlistValue>& systemProfiler,
                                                         const std::string& model, const std::string& systemRoot)
{
    const std::u32string serialScalars = serial ? Unicode::scalars(*serial) : std::u32string();
    const PlistValue* names = systemProfiler ? systemProfiler->get("CPU Names") : nullptr;
    const PlistValue::Dictionary* dict = names ? names->asDictionary() : nullptr;
    if (dict) {
        for (const auto& entry : *dict)
            if (!entry.second.asString()) {
                dict = nullptr;
                break;
            }
    }
    if (serialScalars.size() > 10 && dict) {
        const size_t keep = serialScalars.size() == 12 ? 4 : 3;
        const std::string prefix = Unicode::utf8(serialScalars.substr(serialScalars.size() - keep)) + "-";
        for (const auto& [key, value] : *dict)
            if (key.rfind(prefix, 0) == 0)
                return value.asString();
        if (dict->size() == 1)
            return dict->front().second.asString();
    }
    const auto attributes = Plist::readFile(below(systemRoot, kMachineAttributes));
    const PlistValue* entry = attributes ? attributes->get(model) : nullptr;
    const PlistValue* localizable = entry ? entry->get("_LOCALIZABLE_") : nullptr;
    const auto name = localizable ? localizable->string("model") : std::nullopt;
    if (!name)
        return std::nullopt;
    return *name + " (" + model + ")";
}

SystemInfo::Sources SystemInfo::Sources::live()
{
    Sources s;
    s.hostRoot = "/";
    s.systemRoot = Paths::systemRoot();
    s.systemProfiler = Settings::suite("com.apple.SystemProfiler");
    return s;
}

SystemInfo SystemInfo::gather(const Sources& sources)
{
    SystemInfo info;
    info.osVersion = operatingSystem(sources.hostRoot).value_or("Linux");
    info.cpu = cleanedCPUName(cpuBrand(sources.hostRoot));
    info.model = productName(sources.hostRoot).value_or("Mac");
    info.marketingName = marketingNameFrom(serialNumber(sources.hostRoot), sources.systemProfiler, info.model,
                                           sources.systemRoot);
    int physical = physicalCores(sources.hostRoot).value_or(0);
    if (physical <= 0)
        physical = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    info.cores = coresText(physical, perfLevelCores(sources.hostRoot));
    info.memoryBytes = installedMemory(sources.hostRoot).value_or(0);
    info.oclpVersion = firmwareVariable(sources.hostRoot, kOCLPVariable, kOCLPGuid);
    info.rootPatched = pathExists(below(sources.systemRoot, kPatcherPlist));
    return info;
}

const SystemInfo& SystemInfo::current()
{
    static const SystemInfo info = gather(Sources::live());
    return info;
}

bool SystemInfo::hasFullDiskAccess() { return hasFullDiskAccess(Paths::home()); }

bool SystemInfo::hasFullDiskAccess(const std::string& home)
{
    const std::string tcc = home + "/Library/Application Support/com.apple.TCC/TCC.db";
    const std::string safari = home + "/Library/Safari";
    const int fd = open(tcc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (DIR* dir = opendir(safari.c_str())) {
        closedir(dir);
        return true;
    }
    // Without either there is no macOS privacy database to be denied by.
    return !existsAtAll(tcc) && !existsAtAll(safari);
}
