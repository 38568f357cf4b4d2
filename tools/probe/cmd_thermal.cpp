// Temperature and fan commands: one sample of the temperature monitor's reader, the value decoder, the
// fan service's status parser, the heat thresholds, and the fan controller's installation and client.

#include "Probe.h"

#include "text/Localization.h"

#include "platform/MonotonicClock.h"
#include "platform/Paths.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "smc/EmulatedSmc.h"
#include "thermal/FanControl.h"
#include "thermal/SensorReader.h"
#include "thermal/TemperatureMonitor.h"

#include <cmath>
#include <map>
#include <unistd.h>

namespace {

// Six commands print temperature and fan data as JSON, each checking its arguments before it does
// any work. Measured values go out through number, which writes null for an absent or non-finite
// value and an integer for a whole one. temp-decode and fan-status take their input from the
// command line, and temperatures takes one sample with a reader of its own. fan-install starts an
// installation and then turns the main queue and the timers itself until the callbacks have run.
JsonValue number(std::optional<double> v)
{
    if (!v || !std::isfinite(*v))
        return JsonValue::null();
    // Below 1e15 a double holds each whole number exactly and the cast fits an int64_t. Without
    // the limit, casting a value such as 1e300 would be undefined behaviour.
    if (*v == std::trunc(*v) && std::fabs(*v) < 1e15)
        return JsonValue::integer(static_cast<int64_t>(*v));
    return JsonValue::number(*v);
}

// Turns pairs of hexadecimal digits into bytes, in the order written. Empty text, an odd number of
// digits or any other character gives nullopt, never a partial result. The length has no upper
// limit here; the caller has to check it.
std::optional<std::vector<uint8_t>> parseHex(std::string text)
{
    // "0x2a80" and "2a 80" read as "2a80".
    if (text.starts_with("0x") || text.starts_with("0X"))
        text = text.substr(2);
    // Spaces go before the length is tested, so "2a 80" counts as four digits. The prefix is
    // looked for earlier, so a space in front of "0x" leaves the x in the text, and the digit loop
    // refuses it.
    std::erase(text, ' ');
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            // The first digit ends up in the high half: for "2a", value is 2 after the first pass,
            // then 2 * 16 + 10 = 42.
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

const Probe::Registrar temperatures({
    "temperatures",
    "temperatures",
    "one temperature sample: every sensor (key, type, value, label, group), the CPU value and its source, the fans",
    [](const Probe::Args& args) {
        if (!args.empty())
            return Probe::usageError("temperatures", "no arguments expected");
        SensorReader reader;
        const std::optional<TempSnapshot> sample = reader.sample();
        // The types come from the reader's key list and are matched to the readings by key. If a
        // key is listed twice, emplace keeps the first type.
        std::map<std::string, std::string> types;
        for (const auto& k : reader.sensorKeys())
            types.emplace(k.key, k.type);
        JsonValue out = JsonValue::object();
        out.set("sample", JsonValue::boolean(sample.has_value()));
        JsonValue sensors = JsonValue::array();
        JsonValue fans = JsonValue::array();
        if (sample) {
            for (const SensorReading& s : sample->sensors) {
                JsonValue o = JsonValue::object();
                o.set("key", JsonValue::string(s.key));
                // A key missing from the map gives an empty type here, since operator[] inserts an
                // empty string for it.
                o.set("type", JsonValue::string(types[s.key]));
                o.set("value", number(s.value));
                o.set("label", JsonValue::string(s.label));
                o.set("group", JsonValue::string(s.group));
                // As the tab shows them, in the active language.
                o.set("labelText", JsonValue::string(L(s.label)));
                o.set("groupText", JsonValue::string(L(s.group)));
                sensors.push(std::move(o));
            }
            for (const FanReading& f : sample->fans) {
                JsonValue o = JsonValue::object();
                o.set("index", JsonValue::integer(f.index));
                o.set("rpm", number(f.rpm));
                o.set("min", number(f.min));
                o.set("max", number(f.max));
                fans.push(std::move(o));
            }
        }
        // Without a sample this is null and both arrays stay empty, so the output keeps the same
        // fields.
        out.set("cpu", number(sample ? sample->cpu : std::nullopt));
        out.set("cpuSource", JsonValue::string(sample ? sample->cpuSource : "—"));
        out.set("sensors", std::move(sensors));
        out.set("fans", std::move(fans));
        return Probe::print(out);
    },
});

const Probe::Registrar decode({
    "temp-decode",
    "temp-decode TYPE HEX",
    "an SMC value as the temperature monitor decodes it (TYPE of four characters, \"_\" for a space)",
    [](const Probe::Args& args) {
        const char* usage = "temp-decode TYPE HEX";
        if (args.size() != 2)
            return Probe::usageError(usage, "give a type and the value bytes in hexadecimal");
        std::string type = args[0];
        // The underscore saves quoting a space on the command line: "flt_" becomes "flt ". The
        // replacement keeps the length, so the test for four characters can follow it.
        for (char& c : type)
            if (c == '_')
                c = ' ';
        if (type.size() != 4)
            return Probe::usageError(usage, "a type has four characters: \"" + args[0] + "\"");
        const auto bytes = parseHex(args[1]);
        // The null test must come first, as size() needs a value. The limit of 32 keeps the copy
        // below inside the buffer.
        if (!bytes || bytes->size() > 32)
            return Probe::usageError(usage, "HEX is 1 to 32 bytes as pairs of hexadecimal digits");
        // The decoder gets a buffer of fixed length with zeros after the given bytes, and the real
        // length separately. "2a80" becomes 0x2a, 0x80 and thirty zeros, with size 2.
        std::vector<uint8_t> buffer(32, 0);
        std::copy(bytes->begin(), bytes->end(), buffer.begin());
        const int size = static_cast<int>(bytes->size());
        JsonValue out = JsonValue::object();
        out.set("type", JsonValue::string(type));
        out.set("size", JsonValue::integer(size));
        out.set("bytes", JsonValue::string(EmulatedSmc::hex(*bytes)));
        out.set("temperatureType", JsonValue::boolean(TemperatureMonitor::isTemperatureType(type, static_cast<uint32_t>(size))));
        out.set("value", number(TemperatureMonitor::decode(type, buffer, size)));
        return Probe::print(out);
    },
});

const Probe::Registrar status({
    "fan-status",
    "fan-status TEXT",
    "the fans a fan service status reply holds, as the fan controller reads it",
    [](const Probe::Args& args) {
        if (args.size() != 1)
            return Probe::usageError("fan-status TEXT", "give the reply as one argument");
        JsonValue fans = JsonValue::array();
        // When the parser finds no fans the loop does not run, and "fans" is an empty array rather
        // than null.
        for (const FanControl::FanState& f : FanControl::parseStatus(args[0])) {
            JsonValue o = JsonValue::object();
            o.set("index", JsonValue::integer(f.index));
            o.set("current", number(f.current));
            o.set("minimum", number(f.minimum));
            o.set("factoryMin", number(f.factoryMin));
            o.set("max", number(f.max));
            fans.push(std::move(o));
        }
        JsonValue out = JsonValue::object();
        out.set("fans", std::move(fans));
        return Probe::print(out);
    },
});

const Probe::Registrar hot({
    "hot-threshold",
    "hot-threshold",
    "the fan controller's hot and watch thresholds (TIDELARK_FAN_HOT) and its cool-down rule",
    [](const Probe::Args& args) {
        if (!args.empty())
            return Probe::usageError("hot-threshold", "no arguments expected");
        JsonValue out = JsonValue::object();
        out.set("hotThreshold", number(FanControl::hotThreshold()));
        out.set("watchThreshold", number(FanControl::watchThreshold()));
        out.set("coolThreshold", number(FanControl::coolThreshold));
        out.set("coolDuration", number(FanControl::coolDuration));
        return Probe::print(out);
    },
});

const Probe::Registrar install({
    "fan-install",
    "fan-install",
    "installs the fan service from beside the probe through the administrator runner, then asks its status",
    [](const Probe::Args& args) {
        if (!args.empty())
            return Probe::usageError("fan-install", "no arguments expected");
        FanControl& control = FanControl::shared();
        // Set by the two callbacks and read by the loop below: finished means the installation has
        // answered, refreshed that the controller has announced a change. ok stays false until an
        // answer says otherwise.
        bool finished = false, refreshed = false, ok = false;
        std::optional<std::string> message;
        // Set before install is called, so that a change announced during the call is not missed.
        control.onChange = [&] { refreshed = true; };
        control.install([&](bool success, std::optional<std::string> text) {
            finished = true;
            ok = success;
            message = std::move(text);
        });
        // Missing files answer at once, with no refresh to wait for.
        const bool answeredAtOnce = finished;
        // The probe has no event loop: run the main hand-off and the delay timer by hand until the
        // installation and the status refresh after it have come back.
        const auto clock = MonotonicClock::system();
        const double start = clock->now();
        // A negative value means that no timer is being waited for.
        double timerSeen = -1;  // when the delay timer was first seen
        // Runs until both callbacks have come, in either order, or 60 seconds have passed. If the
        // installation has not answered by then, the output shows ok as false and no message.
        while (!answeredAtOnce && !(finished && refreshed) && clock->now() - start < 60) {
            // Drained before the timers are looked at, so a timer started by a drained task is
            // noticed in the same pass.
            MainQueue::drain();
            // A timer is fired once it has been in sight for its own interval: with an interval of
            // 2 seconds, one first seen at 5.0 fires on the first pass at 7.0 or later. The
            // interval is asked anew on each pass and is that of the newest timer.
            if (Timers::manualCount() > 0) {
                if (timerSeen < 0)
                    timerSeen = clock->now();
                else if (clock->now() - timerSeen >= Timers::newestManualInterval()) {
                    Timers::fireManual();
                    // Forgets the fired timer, so that one still waiting or started by it is timed
                    // from when it is next seen.
                    timerSeen = -1;
                }
            }
            // Pauses 10 ms between passes to keep the wait from using a whole processor core; a
            // timer may fire that much late.
            usleep(10000);
        }
        JsonValue out = JsonValue::object();
        out.set("ok", JsonValue::boolean(ok));
        out.set("message", Probe::optionalText(message));
        // These three are asked after the wait, so they show the controller's state after the
        // refresh, or whatever it is when the time has run out.
        out.set("installed", JsonValue::boolean(control.isInstalled()));
        out.set("outdated", JsonValue::boolean(control.isOutdated()));
        out.set("helperReady", JsonValue::boolean(control.helperReady()));
        out.set("resources", JsonValue::string(FanControl::resourceFolder()));
        return Probe::print(out);
    },
});

const Probe::Registrar request({
    "fan-request",
    "fan-request LINE",
    "one request to the fan service's socket through the fan controller's client: the reply, or null",
    [](const Probe::Args& args) {
        if (args.size() != 1)
            return Probe::usageError("fan-request LINE", "give the request as one argument");
        // The path is resolved once and used for both the output and the request, so the printed
        // socket is the one the client was given.
        const std::string socket = Paths::underRoot(FanControl::socketPath);
        JsonValue out = JsonValue::object();
        out.set("request", JsonValue::string(args[0]));
        out.set("socket", JsonValue::string(socket));
        // The line is passed on as typed, with no check of its form here.
        out.set("reply", Probe::optionalText(FanControl::request(socket, args[0])));
        return Probe::print(out);
    },
});

}  // namespace
