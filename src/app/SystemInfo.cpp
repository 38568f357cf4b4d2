/*
 * Collects the machine's facts for the window header and tests access to protected data. The
 * readers return an empty optional when a fact is unavailable, and gather alone chooses the
 * fallbacks, so a header can be built on any machine. Their results pass through helpers that
 * clean the CPU name, word the core count and find a marketing name. current() keeps one gathered
 * result for the whole run, while the access test goes to the disk at each call because the answer
 * can change.
 */
#include "app/SystemInfo.h"

#include "text/Localization.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SystemFacts.h"
#include "platform/Unicode.h"
#include "ui/FileSize.h"

#include <cmath>
#include <string_view>

namespace {

constexpr const char* kPatcherPlist = "/System/Library/CoreServices/OpenCore-Legacy-Patcher.plist";
constexpr const char* kMachineAttributes =
    "/System/Library/PrivateFrameworks/ServerInformation.framework/Versions/A/Resources/en.lproj/"
    "SIMachineAttributes.plist";
constexpr const char* kOCLPVariable = "OCLP-Version";
constexpr const char* kOCLPGuid = "4D1FDA02-38C7-4A6A-9CC6-4BCCA8B30102";

std::string below(const std::string& root, const std::string& absolutePath)
{
    // With "/" as root the path is already complete; any other root goes in front of it, which
    // lets a fixture tree stand in for the system.
    return root == "/" ? absolutePath : PathText::appending(root, absolutePath);
}

bool isTrimmed(char c)
{
    // NUL counts as blank, so a firmware string stored with its terminator comes out without it.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

std::string trimmed(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isTrimmed(text[start]))
        ++start;
    // Comparing with start keeps the second loop from running past the first: text made only of
    // blanks ends as an empty string.
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return std::string(text.substr(start, end - start));
}

// The search resumes behind each hit in the source text, so inserted text is never searched again.
// The searched text must not be empty: an empty one matches at every position without advancing,
// and the loop would not end.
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

}  // namespace

std::string SystemInfo::memoryText() const
{
    // The divisor is 2^30. A machine reporting 16,686,000,000 bytes has about 15.54 GiB and shows
    // 16; unknown memory, stored as 0, shows 0.
    const double gib = static_cast<double>(memoryBytes) / 1073741824.0;
    return L("%d GB de RAM", static_cast<int64_t>(std::llround(gib)));
}

std::optional<std::string> SystemInfo::productName(const std::string& hostRoot)
{
    return SystemFacts::productName(hostRoot);
}

std::optional<std::string> SystemInfo::serialNumber(const std::string& hostRoot)
{
    // Readable by root only on most systems; an ordinary user simply has no serial number.
    const auto serial = SystemFacts::productSerial(hostRoot);
    if (!serial)
        return std::nullopt;
    return Unicode::repaired(*serial);
}

std::optional<std::string> SystemInfo::cpuBrand(const std::string& hostRoot)
{
    const auto name = SystemFacts::cpuModelName(hostRoot);
    if (!name)
        return std::nullopt;
    return Unicode::repaired(*name);
}

std::optional<int> SystemInfo::physicalCores(const std::string& hostRoot)
{
    return SystemFacts::physicalCores(hostRoot);
}

std::optional<std::pair<int, int>> SystemInfo::perfLevelCores(const std::string& hostRoot)
{
    return SystemFacts::hybridCores(hostRoot);
}

std::optional<uint64_t> SystemInfo::installedMemory(const std::string& hostRoot)
{
    return SystemFacts::installedMemory(hostRoot);
}

std::optional<std::string> SystemInfo::operatingSystem(const std::string& hostRoot)
{
    const auto release = SystemFacts::osRelease(hostRoot);
    if (!release)
        return std::nullopt;
    std::string out = release->name;
    if (release->versionId)
        out += " " + *release->versionId;
    return Unicode::repaired(out);
}

std::optional<std::string> SystemInfo::firmwareVariable(const std::string& hostRoot, const std::string& name,
                                                        const std::string& guid)
{
    const auto data = SystemFacts::efiVariable(name, guid, hostRoot);
    // Bytes that are not valid UTF-8 count as no value here, whereas the serial number, CPU name
    // and system name are repaired and kept.
    if (!data || !Unicode::isValidUtf8(*data))
        return std::nullopt;
    std::string value = trimmed(*data);
    // A blank variable must not count as present, because usesOCLP() tests only whether a version
    // exists.
    if (value.empty())
        return std::nullopt;
    return value;
}

std::string SystemInfo::cleanedCPUName(const std::optional<std::string>& brand)
{
    // The marks go first because removing them can create the double spaces: "Intel (R) Core"
    // becomes "Intel  Core" and then "Intel Core". Only a missing brand becomes "Intel"; an empty
    // one stays empty.
    std::string name = brand ? replacingAll(replacingAll(*brand, "(R)", ""), "(TM)", "") : std::string("Intel");
    // One pass, as designed: three spaces leave two.
    return replacingAll(std::move(name), "  ", " ");
}

std::string SystemInfo::coresText(int physical, const std::optional<std::pair<int, int>>& perfLevels)
{
    // Known levels win over the plain forms: 10 with the pair (2, 8) reads "10 núcleos (2 de
    // desempenho + 8 de eficiência)".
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
    // Counting scalars instead of bytes keeps the length tests and the cut at the end on whole
    // characters.
    const std::u32string serialScalars = serial ? Unicode::scalars(*serial) : std::u32string();
    const PlistValue* names = systemProfiler ? systemProfiler->get("CPU Names") : nullptr;
    const PlistValue::Dictionary* dict = names ? names->asDictionary() : nullptr;
    if (dict) {
        for (const auto& entry : *dict)
            if (!entry.second.asString()) {
                // One value that is not a string rules out the whole dictionary, and the lookup
                // moves on to the attributes file.
                dict = nullptr;
                break;
            }
    }
    if (serialScalars.size() > 10 && dict) {
        // A serial of 12 characters is matched by its last four, any other longer than 10 by its
        // last three: "ABCDEFGHJKLM" gives "JKLM-" and "ABCDEFGHJKL" gives "JKL-". The dash ends
        // the code, so "JKL-" cannot match a key that begins with "JKLM-".
        const size_t keep = serialScalars.size() == 12 ? 4 : 3;
        const std::string prefix = Unicode::utf8(serialScalars.substr(serialScalars.size() - keep)) + "-";
        for (const auto& [key, value] : *dict)
            if (key.rfind(prefix, 0) == 0)
                return value.asString();
        // A lone entry is accepted even when its key does not match; among several there is no
        // telling which applies, so the file decides.
        if (dict->size() == 1)
            return dict->front().second.asString();
    }
    const auto attributes = Plist::readFile(below(systemRoot, kMachineAttributes));
    const PlistValue* entry = attributes ? attributes->get(model) : nullptr;
    const PlistValue* localizable = entry ? entry->get("_LOCALIZABLE_") : nullptr;
    const auto name = localizable ? localizable->string("model") : std::nullopt;
    if (!name)
        return std::nullopt;
    // Only a name from the file gets the model appended; names from the dictionary are returned as
    // they are.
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
    // The model must be set by now, since it is the key into the attributes file.
    info.marketingName = marketingNameFrom(serialNumber(sources.hostRoot), sources.systemProfiler, info.model,
                                           sources.systemRoot);
    int physical = physicalCores(sources.hostRoot).value_or(0);
    // A missing or zero count falls back to the online processors, which are asked for without the
    // host root and so do not follow a fixture tree.
    if (physical <= 0)
        physical = SystemFacts::onlineProcessors();
    info.cores = coresText(physical, perfLevelCores(sources.hostRoot));
    info.memoryBytes = installedMemory(sources.hostRoot).value_or(0);
    info.oclpVersion = firmwareVariable(sources.hostRoot, kOCLPVariable, kOCLPGuid);
    // The file's presence alone decides; its contents are not read.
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
    // One success is enough. A Safari folder that exists but cannot be listed, with no readable
    // database, gives false; a home with neither gives true, so no notice appears there.
    if (FileIO::canOpenForReading(tcc) || FileIO::canListFolder(safari))
        return true;
    // Without either there is no macOS privacy database to be denied by.
    return !FileIO::mayExist(tcc) && !FileIO::mayExist(safari);
}
