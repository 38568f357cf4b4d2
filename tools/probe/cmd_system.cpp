// Probe command for the machine's facts shown in the window's header.

#include "Probe.h"
#include "app/SystemInfo.h"

namespace {

// Prints the machine's facts from SystemInfo::current() as one JSON object and takes no arguments.
// Stored fields are copied as they are, while the display name, the OCLP answer and the memory
// text come from methods of the same object. Full Disk Access is asked through a static call,
// apart from that object.
int systemInfo(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("system-info", "no arguments expected");
    const SystemInfo& info = SystemInfo::current();
    JsonValue out = JsonValue::object();
    out.set("model", JsonValue::string(info.model));
    out.set("marketingName", Probe::optionalText(info.marketingName));
    out.set("cpu", JsonValue::string(info.cpu));
    out.set("cores", JsonValue::string(info.cores));
    // The cast keeps any count up to 2^63 - 1, so 16 GiB prints as 17179869184.
    out.set("memoryBytes", JsonValue::integer(static_cast<int64_t>(info.memoryBytes)));
    out.set("osVersion", JsonValue::string(info.osVersion));
    out.set("oclpVersion", Probe::optionalText(info.oclpVersion));
    out.set("rootPatched", JsonValue::boolean(info.rootPatched));
    out.set("displayName", JsonValue::string(info.displayName()));
    out.set("usesOCLP", JsonValue::boolean(info.usesOCLP()));
    out.set("memoryText", JsonValue::string(info.memoryText()));
    out.set("hasFullDiskAccess", JsonValue::boolean(SystemInfo::hasFullDiskAccess()));
    return Probe::print(out);
}

const Probe::Registrar registrar({"system-info", "system-info",
                                  "the machine's facts of the window's header, and whether Full Disk Access is given",
                                  systemInfo});

}  // namespace
