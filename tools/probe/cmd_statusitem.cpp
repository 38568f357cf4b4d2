// Probe command for the menu-bar item: its title and menu lines for one sample of this machine.

#include "Probe.h"

#include "text/Localization.h"
#include "memory/FormatMemory.h"
#include "memory/MemorySnapshot.h"
#include "thermal/SensorReader.h"
#include "thermal/StatusItemTexts.h"

#include <cmath>

namespace {

// Prints what the menu-bar item would show, as one JSON object. The arguments settle only the fan
// mode, which goes with one temperature sample to StatusItemTexts::forSample for the title, the
// CPU line and the fan line. Memory is read separately afterwards, so its line does not depend on
// the sample. A missing sample or memory reading is no usage error: the output has the same fields
// either way.
constexpr const char* kUsage = "status-item [--mode automatic|smart|manual]";

int statusItem(const Probe::Args& args)
{
    // The fan mode lives in the running application; the probe shows the item as it reads in the mode
    // given (automatic by default).
    FanControl::Mode mode = FanControl::Mode::automatic;
    // Makes a second --mode a usage error instead of letting the later one win.
    bool modeGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Stops on a word other than --mode, on a repeated --mode and on a --mode with nothing
        // after it; the last two share a message. It also guarantees that the ++i below stays in
        // range: for "--mode smart", i is 0, args[1] is read and the loop ends at 2.
        if (args[i] != "--mode" || modeGiven || i + 1 >= args.size())
            return Probe::usageError(kUsage, args[i] == "--mode" ? "--mode needs one of automatic, smart, manual"
                                                                 : "unexpected argument " + args[i]);
        const std::string& name = args[++i];
        if (name == "automatic")
            mode = FanControl::Mode::automatic;
        else if (name == "smart")
            mode = FanControl::Mode::smart;
        else if (name == "manual")
            mode = FanControl::Mode::manual;
        else
            return Probe::usageError(kUsage, "unknown mode " + name);
        modeGiven = true;
    }

    SensorReader reader;
    const std::optional<TempSnapshot> sample = reader.sample();
    const StatusItemTexts::Texts texts = StatusItemTexts::forSample(sample, mode);

    JsonValue out = JsonValue::object();
    out.set("sample", JsonValue::boolean(sample.has_value()));
    // No sample and a sample without a CPU value both end as a null "cpu"; the "sample" field
    // tells them apart.
    const std::optional<double> cpu = sample ? sample->cpu : std::nullopt;
    // Whole values as integers: the JSON writer's shortest form of 50.0 would be "5e+01".
    if (!cpu || !std::isfinite(*cpu))
        out.set("cpu", JsonValue::null());
    else if (*cpu == std::trunc(*cpu) && std::fabs(*cpu) < 1e15)
        out.set("cpu", JsonValue::integer(static_cast<int64_t>(*cpu)));
    else
        out.set("cpu", JsonValue::number(*cpu));
    out.set("title", JsonValue::string(texts.title));
    out.set("cpuLine", JsonValue::string(texts.cpuLine));
    out.set("fanLine", Probe::optionalText(texts.fanLine));
    const std::optional<MemorySnapshot> memory = MemorySnapshot::read();
    // When memory cannot be read the line is a localized text with a dash, so "memLine" is a
    // string in both cases.
    out.set("memLine", JsonValue::string(memory ? StatusItemTexts::memoryLine(formatMemory(memory->used()),
                                                                              formatMemory(memory->total),
                                                                              memory->usedFraction())
                                                : L("Memória: —")));
    return Probe::print(out);
}

const Probe::Registrar registrar({"status-item", kUsage,
                                  "the menu-bar item's title and its CPU, fan and memory lines for one sample of "
                                  "this machine, with the fans in the mode given",
                                  statusItem});

}  // namespace
