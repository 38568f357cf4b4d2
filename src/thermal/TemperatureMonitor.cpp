/*
 * Samples the temperature sensors periodically, keeps the latest sample with a CPU history and
 * session figures, and tells observers about new samples. A timer calls tick, which reads on the
 * sampling queue; record stores the result there under m_mutex and asks the gate whether it should
 * go further, and publish then notifies the observers on the main queue. The blocks reach the
 * monitor through a weak reference to m_self, so one that runs late finds it gone instead of using
 * freed memory. The static functions at the end name, group and decode SMC keys and pick the CPU
 * temperature; SensorReader uses them as well.
 */
#include "thermal/TemperatureMonitor.h"

#include "text/Localization.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "thermal/FanControl.h"
#include "thermal/SensorReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// The transparent std::less<> lets describe look up a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& knownIntel()
{
    static const std::map<std::string, std::string, std::less<>> table = {
        {"TCMX", "CPU — núcleo mais quente"},
        {"TCXC", "CPU — PECI"},
        {"TCSA", "CPU — System Agent"},
        {"TC0D", "CPU — die"},
        {"TC0E", "CPU — die (PECI)"},
        {"TC0F", "CPU — die (filtrado)"},
        {"TC0H", "CPU — dissipador"},
        {"TC0P", "CPU — proximidade"},
        {"TCGC", "GPU integrada — PECI"},
        {"TCHP", "Carregador / alimentação"},
        {"TG0D", "GPU — die"},
        {"TG0P", "GPU — proximidade"},
        {"TG0H", "GPU — dissipador"},
        {"TB0T", "Bateria — média"},
        {"TB1T", "Bateria — sensor 1"},
        {"TB2T", "Bateria — sensor 2"},
        {"TBXT", "Bateria — máximo"},
        {"TM0P", "Memória — proximidade"},
        {"TPCD", "Chipset (PCH) — die"},
        {"Ts0P", "Apoio de mãos"},
        {"Ts0S", "Carcaça inferior"},
        {"TS2P", "Carcaça"},
        {"TW0P", "Wi-Fi — proximidade"},
        {"Ta0P", "Ar ambiente"},
        {"TA0P", "Ar ambiente"},
        {"Th1H", "Heatpipe / aletas"},
        {"Tm0P", "Placa lógica"},
        {"THSP", "Heatsink"},
        {"TH0V", "SSD — controlador"},
        {"TH0a", "SSD — NAND A"},
        {"TH0b", "SSD — NAND B"},
        {"TH0c", "SSD — NAND C"},
        {"TL0P", "Tela — proximidade"},
    };
    return table;
}

// A byte past the end counts as 0, so decoding a short buffer does not read beyond it.
uint8_t byteAt(std::span<const uint8_t> bytes, size_t i) { return i < bytes.size() ? bytes[i] : 0; }

// A stored interval that is missing, not finite, zero or negative is replaced by 2 seconds, as the
// timer needs a positive period.
double storedInterval(Settings& settings)
{
    const auto stored = settings.real("tempInterval");
    return stored && std::isfinite(*stored) && *stored > 0 ? *stored : 2.0;
}

}  // namespace

TemperatureMonitor& TemperatureMonitor::shared()
{
    // Never destroyed: it lives as long as the process, and its timer and queue must not be torn down
    // after the application's event loop is gone.
    static TemperatureMonitor* monitor = [] {
        Options options;
        // Main wakes up for a sample only when it shows something new or someone asks for each one.
        options.pass = SampleGate::Pass::changesOnly;
        return new TemperatureMonitor(std::move(options));
    }();
    return *monitor;
}

// The gate is built from m_options, so m_options has to be initialised before it.
TemperatureMonitor::TemperatureMonitor(Options options)
    : m_options(std::move(options))
    , m_gate(m_options.pass, m_options.clock)
    , m_self(std::make_shared<TemperatureMonitor*>(this))
{
    if (!m_options.settings)
        m_options.settings = &Settings::standard();
    if (!m_options.watchThreshold)
        m_options.watchThreshold = FanControl::watchThreshold();
    if (!m_options.read) {
        // Shared ownership makes the function copyable, and the copy that tick takes keeps the
        // reader alive for as long as a read is running.
        auto reader = std::make_shared<SensorReader>();
        m_options.read = [reader] { return reader->sample(); };
    }
    if (!m_options.runOnQueue) {
        // m_queue is set only here. With a caller's own runOnQueue, schedule falls back to
        // Timers::start and the destructor has no queue to wait for.
        m_queue = &SerialQueue::sampling();
        // The queue's own timer reads at once, in the same wake-up.
        m_options.runOnQueue = [queue = m_queue](std::function<void()> block) {
            if (queue->isCurrent())
                block();
            else
                queue->async(std::move(block));
        };
    }
    m_interval = storedInterval(*m_options.settings);
}

TemperatureMonitor::~TemperatureMonitor()
{
    // The timer stops first, so that it adds no new reading behind the wait below. The wait is
    // skipped on the queue itself, where it would block on its own block.
    m_timer.reset();
    // Waits for a sample still reading; its delivery then finds the monitor gone.
    if (m_queue && !m_queue->isCurrent())
        m_queue->sync([] {});
    *m_self = nullptr;
}

void TemperatureMonitor::start()
{
    if (m_started)
        return;
    m_started = true;
    // The timer fires only after a full period, so the tick after it takes the first sample at
    // once.
    schedule();
    tick();
}

TemperatureMonitor::Token TemperatureMonitor::addObserver(Observer callback)
{
    const Token token = m_observers.add([callback = std::move(callback)](const std::optional<TempSnapshot>& s) {
        callback(s);
    });
    // Only the new observer gets the existing sample; the others have had their turn. If the last
    // reading failed, nothing is sent.
    if (const std::optional<TempSnapshot> now = last())
        m_observers.notifyOne(token, now);
    return token;
}

void TemperatureMonitor::removeObserver(const Token& token) { m_observers.remove(token); }

std::optional<TempSnapshot> TemperatureMonitor::last() const
{
    // record writes these values on the sampling queue, so the getters copy them out under the
    // lock.
    std::lock_guard lock(m_mutex);
    return m_last;
}

std::vector<double> TemperatureMonitor::history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

std::optional<double> TemperatureMonitor::sessionMin() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionMin;
}

std::optional<double> TemperatureMonitor::sessionMax() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionMax;
}

std::optional<double> TemperatureMonitor::sessionAverage() const
{
    std::lock_guard lock(m_mutex);
    if (m_sessionCount < 1)
        return std::nullopt;
    // The average covers the whole session, including values already trimmed from m_history.
    return m_sessionSum / static_cast<double>(m_sessionCount);
}

// A value that is not finite or not positive is ignored and leaves both the setting and the timer
// as they were. Otherwise a running monitor restarts its timer and samples immediately, instead of
// waiting out the old period.
void TemperatureMonitor::setInterval(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return;
    m_interval = seconds;
    m_options.settings->set("tempInterval", PlistValue::makeReal(seconds));
    if (m_started) {
        schedule();
        tick();
    }
}

// While hurrying, the period is at most 2 seconds: an interval of 10 becomes 2, but an interval of
// 1 stays 1. m_interval itself is unchanged, so the user's choice returns afterwards.
double TemperatureMonitor::period() const { return m_hurrying ? std::min(m_interval, 2.0) : m_interval; }

void TemperatureMonitor::schedule()
{
    // The old timer is dropped before the new one starts, so two never tick side by side.
    m_timer.reset();
    const double p = period();
    std::weak_ptr<TemperatureMonitor*> self = m_self;
    auto tick = [self] {
        if (auto alive = self.lock(); alive && *alive)
            (*alive)->tick();
    };
    // On the monitor's own queue the timer ticks where the reading happens, and the main thread sleeps.
    m_timer = m_queue ? m_queue->repeat(p, 0.2 * p, std::move(tick)) : Timers::start(p, 0.2 * p, std::move(tick));
}

// A tick during a reading is dropped, not queued. With a period of 2 seconds and a first read that
// takes 5, the ticks at 2 and 4 do nothing and the one at 6 reads again.
void TemperatureMonitor::tick()
{
    // One sample at a time: a read that outlasts the period is not joined by a second one.
    if (m_reading.exchange(true))
        return;
    std::weak_ptr<TemperatureMonitor*> self = m_self;
    // The read function is copied into the block, so the reading itself does not depend on the
    // monitor still existing.
    m_options.runOnQueue([self, read = m_options.read] {
        std::optional<TempSnapshot> sample = read();
        bool goes = true;
        if (auto alive = self.lock(); alive && *alive) {
            // The sample is recorded before m_reading is cleared, so a following reading cannot
            // overtake it.
            goes = (*alive)->record(sample);
            (*alive)->m_reading = false;
        }
        if (!goes)
            return;
        MainQueue::async([self, sample = std::move(sample)]() mutable {
            if (auto alive = self.lock(); alive && *alive)
                (*alive)->publish(std::move(sample));
        });
    });
}

bool TemperatureMonitor::record(const std::optional<TempSnapshot>& sample)
{
    std::lock_guard lock(m_mutex);
    // Stored even when the gate holds the sample back, so last() can be newer than what observers
    // have seen.
    m_last = sample;
    // A failed sample, or one without a CPU value, leaves the history and the session figures
    // untouched.
    if (const std::optional<double> cpu = sample ? sample->cpu : std::nullopt) {
        const double t = *cpu;
        m_history.push_back(t);
        if (m_history.size() > static_cast<size_t>(historyCapacity))
            m_history.erase(m_history.begin(), m_history.end() - historyCapacity);
        m_sessionMin = std::min(m_sessionMin.value_or(t), t);
        m_sessionMax = std::max(m_sessionMax.value_or(t), t);
        m_sessionSum += t;
        m_sessionCount += 1;
    }
    // The comparison is with the last sample let through, not the last one read. While m_delivered
    // holds nothing, even an empty sample counts as a change.
    if (!m_gate.letThrough(!m_delivered || *m_delivered != sample))
        return false;
    m_delivered = sample;
    return true;
}

void TemperatureMonitor::publish(std::optional<TempSnapshot> sample)
{
    const std::optional<double> cpu = sample ? sample->cpu : std::nullopt;
    const bool hurry = cpu.value_or(0) >= *m_options.watchThreshold;
    // The timer is rebuilt only when the state flips; doing it for every sample would restart the
    // period each time. A missing CPU value counts as 0 degrees, and a value equal to the
    // threshold already hurries.
    if (hurry != m_hurrying) {
        m_hurrying = hurry;
        if (m_started)
            schedule();
    }
    m_observers.notify(sample);
}

bool TemperatureMonitor::isCPUKey(std::string_view key)
{
    // These two share the CPU prefix but belong to the integrated GPU and the charger, as the
    // table above labels them.
    return key.starts_with("TC") && key != "TCGC" && key != "TCHP";
}

bool TemperatureMonitor::isCoreKey(std::string_view key)
{
    // Matches "TC0C" to "TC9C". "TCXC" has no digit in third place and is not a core.
    return key.size() == 4 && key[0] == 'T' && key[1] == 'C' && key[2] >= '0' && key[2] <= '9' && key[3] == 'C';
}

TemperatureMonitor::Description TemperatureMonitor::describe(std::string_view key)
{
    std::string group;
    // The CPU test comes first and rejects "TCGC" and "TCHP", which then fall to "GPU" and
    // "Outros".
    if (isCPUKey(key))
        group = "CPU";
    else if (key.starts_with("TG") || key == "TCGC")
        group = "GPU";
    else if (key.starts_with("TB"))
        group = "Bateria";
    else if (key.starts_with("TH"))
        group = "Armazenamento";
    else
        group = "Outros";
    // The table's label wins over the general ones. A key it lacks still gets its group from the
    // prefix: "TG1D" becomes "Sensor" in "GPU".
    if (const auto it = knownIntel().find(key); it != knownIntel().end())
        return {it->second, group};
    if (isCoreKey(key))
        return {L("CPU — núcleo %@", std::string(1, key[2])), "CPU"};
    return {"Sensor", group};
}

std::pair<std::optional<double>, std::string> TemperatureMonitor::cpuTemperature(
    const std::vector<SensorReading>& sensors)
{
    std::map<std::string, double, std::less<>> byKey;
    for (const SensorReading& s : sensors)
        byKey.emplace(s.key, s.value);  // the first of equal keys counts
    // "TCMX" is taken as the maximum over the cores, so it makes the search below unnecessary.
    if (const auto it = byKey.find("TCMX"); it != byKey.end())
        return {it->second, "TCMX · " + L("máximo entre os núcleos")};

    // Without it the maximum is formed here: "TC1C" at 61 and "TC2C" at 66 give 66, with a count
    // of 2 in the text.
    std::optional<double> hottest;
    int cores = 0;
    for (const SensorReading& s : sensors) {
        if (!isCoreKey(s.key))
            continue;
        ++cores;
        if (!hottest || s.value > *hottest)
            hottest = s.value;
    }
    if (hottest)
        return {hottest, L("Núcleo mais quente (%d núcleos)", cores)};

    // The order decides, not the heat: with "TC0D" at 58 and "TC0P" at 70 the result is 58.
    static const std::pair<const char*, const char*> order[] = {
        {"TCXC", "PECI da CPU"}, {"TC0D", "die da CPU"}, {"TC0E", "die da CPU"},
        {"TC0F", "die da CPU"},  {"TC0H", "dissipador"}, {"TC0P", "proximidade da CPU"},
    };
    for (const auto& [key, text] : order)
        if (const auto it = byKey.find(key); it != byKey.end())
            return {it->second, std::string(key) + " · " + L(text)};
    return {std::nullopt, "—"};
}

// Narrower than decode, which also accepts plain integers: those serve readings such as fan values
// and must not pass for temperatures during discovery.
bool TemperatureMonitor::isTemperatureType(std::string_view type, uint32_t size)
{
    if (type == "flt ")
        return size == 4;
    if (type == "ioft")
        return size == 8;
    return (type.starts_with("sp") || type.starts_with("fp")) && size == 2;
}

std::optional<double> TemperatureMonitor::decode(std::string_view type, std::span<const uint8_t> bytes, int size)
{
    const auto b = [&](size_t i) { return byteAt(bytes, i); };
    if (type == "flt ") {
        if (size != 4)
            return std::nullopt;
        // Floats are stored with the lowest byte first: 00 00 82 42 gives 0x42820000, which is
        // 65.0.
        const uint32_t bits = static_cast<uint32_t>(b(0)) | static_cast<uint32_t>(b(1)) << 8
                            | static_cast<uint32_t>(b(2)) << 16 | static_cast<uint32_t>(b(3)) << 24;
        return static_cast<double>(std::bit_cast<float>(bits));
    }
    if (type == "ioft") {
        if (size != 8)
            return std::nullopt;
        uint64_t v = 0;
        // Runs from the highest byte down, as this type is little-endian too. The low 16 bits are
        // the fraction: 00 80 41 followed by zeros is 0x418000, and divided by 65536 gives 65.5.
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b(static_cast<size_t>(i));
        return static_cast<double>(v) / 65536.0;
    }
    // The types from here on put the highest byte first, unlike the two above.
    const uint16_t be16 = static_cast<uint16_t>(b(0) << 8 | b(1));
    if (type == "ui8 ")
        return b(0);
    if (type == "ui16")
        return be16;
    // The bytes are widened to unsigned before shifting, since a first byte of 0x80 or more would
    // not fit a signed int.
    if (type == "ui32")
        return static_cast<double>(static_cast<uint32_t>(b(0)) << 24 | static_cast<uint32_t>(b(1)) << 16
                                   | static_cast<uint32_t>(b(2)) << 8 | b(3));
    if (type == "si8 ")
        return static_cast<int8_t>(b(0));
    if (type == "si16")
        return static_cast<int16_t>(be16);
    // The last character is a hex digit giving the number of fraction bits. "sp78" divides by 256,
    // so 41 80 is 16768 / 256 = 65.5 and FF 80 is -0.5. "fpe2" is unsigned and divides by 4, so 1F
    // 40 is 8000 / 4 = 2000.
    if (type.size() == 4 && (type.starts_with("sp") || type.starts_with("fp"))) {
        const int n = Text::hexDigit(type[3]);
        if (size != 2 || n < 0)
            return std::nullopt;
        const double divisor = std::ldexp(1.0, n);
        if (type[0] == 's')
            return static_cast<double>(static_cast<int16_t>(be16)) / divisor;
        return static_cast<double>(be16) / divisor;
    }
    // An unknown type yields no value, and SensorReader then skips the key.
    return std::nullopt;
}
