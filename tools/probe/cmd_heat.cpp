// Probe command for the heat guard: the candidates it would offer to hold back.

#include "Probe.h"
#include "platform/FileIO.h"
#include "platform/MonotonicClock.h"
#include "thermal/HeatGuard.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

namespace {

// Prints the processes the heat guard would pick, from live sampling or from a saved ps listing.
// Both sources produce the same row type and pass through the same HeatGuard::select, so a saved
// listing can reproduce a selection without the original load.
constexpr const char* kUsage = "hot-apps [--ps FILE]";

int hotApps(const Probe::Args& args)
{
    std::optional<std::string> psFile;
    for (size_t i = 0; i < args.size(); ++i) {
        // A second --ps fails this test as well as one without a value, and both get the message
        // that one file is needed.
        if (args[i] == "--ps" && i + 1 < args.size() && !psFile)
            psFile = args[++i];
        else
            return Probe::usageError(kUsage, args[i] == "--ps" ? "--ps needs one file" : "unexpected argument " + args[i]);
    }

    std::vector<HeatGuard::ProcessRow> rows;
    if (psFile) {
        // The read is limited to 16 * 1024 * 1024 = 16,777,216 bytes.
        const auto text = FileIO::readFile(*psFile, 16 * 1024 * 1024);
        if (!text) {
            std::cerr << "tidelark-probe: cannot read " << *psFile << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        rows = HeatGuard::parsePs(*text);
    } else {
        // A CPU share needs two looks at the same process; the guard itself looks every 4 s.
        const auto clock = MonotonicClock::system();
        HeatGuard::CpuSampler sampler;
        // The first result is dropped because it only sets the baseline. The second scan must use
        // the same sampler, which holds the earlier readings, and the same clock, so the interval
        // is measured on one time scale.
        sampler.scan(clock->now());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rows = sampler.scan(clock->now());
    }

    JsonValue out = JsonValue::array();
    for (const HeatGuard::HotApp& app : HeatGuard::select(rows, HeatGuard::self())) {
        JsonValue a = JsonValue::object();
        a.set("pid", JsonValue::integer(app.pid));
        a.set("name", JsonValue::string(app.name));
        a.set("cpu", JsonValue::number(app.cpu));
        // The start time tells two processes apart when the system reuses a pid.
        a.set("startTime", JsonValue::integer(static_cast<int64_t>(app.startTime)));
        out.push(std::move(a));
    }
    return Probe::print(out);
}

const Probe::Registrar registrar({"hot-apps", kUsage,
                                  "the heat guard's candidates, busiest first: this user's processes over a "
                                  "second, or the rows of `ps -Ao pcpu,pid,user,comm -r` output in FILE",
                                  hotApps});

}  // namespace
