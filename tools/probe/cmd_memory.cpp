// Probe commands for the memory monitor: a reading, the consumers and the cache purge.

#include "Probe.h"
#include "memory/FormatMemory.h"
#include "memory/MemorySnapshot.h"
#include "memory/ProcessMemory.h"
#include "memory/RamPurge.h"

#include <algorithm>
#include <limits>

namespace {

// JSON integers are signed; no memory size comes near the limit.
JsonValue bytes(uint64_t value)
{
    // The value is limited before the cast: the largest uint64_t becomes 9223372036854775807
    // instead of -1. The template argument is spelled out because the two operands have different
    // types.
    return JsonValue::integer(static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max())));
}

int memory(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("memory", "no arguments expected");
    // Everything below comes from this one snapshot, so used, free and the fraction agree with the
    // raw counts. A failed reading prints null instead of an object of zeros.
    const auto s = MemorySnapshot::read();
    if (!s)
        return Probe::print(JsonValue::null());
    JsonValue out = JsonValue::object();
    out.set("total", bytes(s->total));
    out.set("app", bytes(s->app));
    out.set("wired", bytes(s->wired));
    out.set("compressed", bytes(s->compressed));
    out.set("cached", bytes(s->cached));
    out.set("swapUsed", bytes(s->swapUsed));
    out.set("pressureLevel", JsonValue::integer(s->pressureLevel));
    out.set("used", bytes(s->used()));
    out.set("free", bytes(s->free()));
    out.set("usedFraction", JsonValue::number(s->usedFraction()));
    out.set("pressureText", JsonValue::string(s->pressureText()));
    out.set("pressureColor", JsonValue::string(std::string(s->pressureColorName())));
    JsonValue texts = JsonValue::object();
    // The keys repeat those of the byte counts above, so texts.used is the readable form of used.
    // Only the first pair names its type; that fixes the list's element type and lets the others
    // be plain braces.
    for (const auto& [name, value] : {std::pair<const char*, uint64_t> {"total", s->total}, {"used", s->used()},
                                      {"app", s->app}, {"wired", s->wired}, {"compressed", s->compressed},
                                      {"cached", s->cached}, {"free", s->free()}, {"swapUsed", s->swapUsed}})
        texts.set(name, JsonValue::string(formatMemory(value)));
    out.set("texts", std::move(texts));
    return Probe::print(out);
}

int consumers(const Probe::Args& args)
{
    const std::string usage = "memory-consumers [--by-process]";
    bool byProcess = false;
    for (const auto& a : args) {
        if (a == "--by-process")
            byProcess = true;
        else
            return Probe::usageError(usage, "unknown argument: " + a);
    }
    JsonValue out = JsonValue::array();
    // The argument asks for grouping by application, hence the negation: without --by-process it
    // is true, and one row may then carry several pids.
    for (const MemoryConsumer& row : ProcessMemory::consumers(!byProcess)) {
        JsonValue pids = JsonValue::array();
        for (const int32_t pid : row.pids)
            pids.push(JsonValue::integer(pid));
        JsonValue r = JsonValue::object();
        r.set("key", JsonValue::string(row.key));
        r.set("name", JsonValue::string(row.name));
        r.set("path", Probe::optionalText(row.path));
        r.set("bytes", bytes(row.bytes));
        r.set("bytesText", JsonValue::string(formatMemory(row.bytes)));
        r.set("pids", std::move(pids));
        r.set("estimated", JsonValue::boolean(row.estimated));
        r.set("isApp", JsonValue::boolean(row.isApp));
        // Asking for the reason quits nothing. Null means that no reason against quitting was
        // found for this row.
        r.set("whyCannotQuit", Probe::optionalText(ProcessMemory::whyCannotQuit(row)));
        out.push(std::move(r));
    }
    return Probe::print(out);
}

int purge(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("purge", "no arguments expected");
    // Unlike the two commands above, this one acts on the system. A failed or cancelled purge is
    // still printed as an ordinary result, so a script must read the success field; the exit code
    // is that of printing.
    const RamPurge::Outcome o = RamPurge::perform();
    JsonValue out = JsonValue::object();
    out.set("success", JsonValue::boolean(o.success));
    out.set("cancelled", JsonValue::boolean(o.cancelled()));
    out.set("message", Probe::optionalText(o.message));
    return Probe::print(out);
}

// The command names bind to the functions here, and memory-consumers repeats its usage text from
// consumers(), so the two must be changed together.
const Probe::Registrar registrars[] = {
    Probe::Registrar({"memory", "memory", "one memory reading with its derived values, pressure text and colour", memory}),
    Probe::Registrar({"memory-consumers", "memory-consumers [--by-process]",
                      "the memory consumers, largest first, by application (or by process), with why each may not "
                      "be quit",
                      consumers}),
    Probe::Registrar({"purge", "purge", "empties the file cache in memory (administrator rights)", purge}),
};

}  // namespace
