/*
 * Turns temperature samples and user steps into short text commands for the fan service and
 * mirrors its replies in the mode, the fan list and the last error. A command goes through send(),
 * which runs the request on the queue, applies the reply on the main queue and then asks for
 * STATUS, so the service's own account has the last word on the mode. Work handed to the queue
 * holds a weak reference to m_self and does nothing once the controller is gone. Installation
 * takes the same queue, then waits briefly before refreshing the status.
 */
#include "thermal/FanControl.h"

#include "text/Localization.h"
#include "platform/Env.h"
#include "platform/MainBundle.h"
#include "platform/MonotonicClock.h"
#include "platform/PathText.h"
#include "platform/PathStatus.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Process.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "platform/ServiceSocket.h"
#include "platform/Settings.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale.h>

namespace {

constexpr const char* kNoReply = "Serviço da ventoinha não respondeu";
constexpr double kRequestSeconds = 2.0;
constexpr size_t kMaxReply = 511;

bool isRegularFile(const std::string& path)
{
    const auto entry = PathStatus::target(path);
    return entry && entry->kind == FolderReader::Kind::file;
}

bool fileExists(const std::string& path) { return PathStatus::target(path).has_value(); }

// A whole floating-point number in the POSIX notation (no white space, nothing left over).
std::optional<double> parseNumber(const std::string& text)
{
    // strtod skips leading white space by itself, so it is refused here; the end check below
    // refuses anything left over, as in "90C". Words such as "inf" and "nan" still parse, so
    // callers check the range or finiteness themselves.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // A fixed "C" locale keeps "." as the decimal point even when the process locale uses a comma.
    // It is created once and kept for the life of the process.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(text.c_str(), &end, posix);
    if (end != text.c_str() + text.size() || end == text.c_str())
        return std::nullopt;
    return v;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        // Empty pieces are dropped, so "a;;b" gives two entries and a trailing separator adds
        // none.
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t a = 0, b = text.size();
    while (a < b && space(text[a]))
        ++a;
    while (b > a && space(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

// The service gets plain digits with the fraction cut off, not rounded: 2499.9 becomes "2499".
std::string whole(double rpm) { return std::to_string(static_cast<long long>(std::trunc(rpm))); }

}  // namespace

FanControl& FanControl::shared()
{
    // Never destroyed: it lives as long as the process, and its timer and queue must not be torn down
    // after the application's event loop is gone.
    static FanControl* control = new FanControl(Options {});
    return *control;
}

// Fills in each collaborator the caller left empty, so a test can replace the clock, the settings,
// the socket, the admin runner or the queue one at a time. A serial queue is created only when no
// runOnQueue was given; the default lambda then holds a plain pointer to it, which m_queue must
// outlive.
FanControl::FanControl(Options options) : m_options(std::move(options)), m_self(std::make_shared<FanControl*>(this))
{
    if (!m_options.clock)
        m_options.clock = MonotonicClock::system();
    if (!m_options.settings)
        m_options.settings = &Settings::standard();
    if (!m_options.request) {
        const std::string socketFile = Paths::underRoot(socketPath);
        m_options.request = [socketFile](const std::string& command) { return request(socketFile, command); };
    }
    if (!m_options.admin)
        m_options.admin = AdminRunner::run;
    if (!m_options.runOnQueue) {
        m_queue = std::make_unique<SerialQueue>("tidelark.fan", SerialQueue::Priority::UserInitiated);
        m_options.runOnQueue = [queue = m_queue.get()](std::function<void()> block) { queue->async(std::move(block)); };
    }
    if (m_options.resources.empty())
        m_options.resources = resourceFolder();
    if (m_options.launchctl.empty())
        m_options.launchctl = PathText::appending(Paths::executableFolder(), "tidelark-launchctl");
    if (m_options.installer.empty())
        m_options.installer = PathText::appending(Paths::executableFolder(), "tidelark-fan-installer");
}

FanControl::~FanControl()
{
    // Dropping the timers first keeps a pending delayed block from firing during teardown. Replies
    // already posted to the main queue fail to lock m_self, or find it null, and return.
    m_delays.clear();
    m_queue.reset();
    *m_self = nullptr;
}

std::optional<double> FanControl::usableHotThreshold(const std::string& text)
{
    // Outside this range the rule makes no sense: below it every sample counts as hot, above it the
    // machine would be throttling long before the fans were raised.
    const auto v = parseNumber(text);
    // Written as a negated "inside the range" test so that NaN, for which both comparisons are
    // false, is refused too.
    if (!v || !(*v >= lowestHotThreshold && *v <= highestHotThreshold))
        return std::nullopt;
    return v;
}

double FanControl::hotThresholdFrom(const std::optional<std::string>& variable)
{
    if (variable)
        if (auto v = usableHotThreshold(*variable))
            return *v;
    return defaultHotThreshold;
}

double FanControl::hotThreshold()
{
    static const double value = hotThresholdFrom(Env::get("TIDELARK_FAN_HOT"));
    return value;
}

double FanControl::watchThreshold() { return hotThreshold() - 5; }

std::string FanControl::resourceFolder()
{
    const std::string& bundle = MainBundle::path();
    if (PathText::extension(bundle) == "app")
        return PathText::appending(bundle, "Contents/Resources");
    return Paths::executableFolder();
}

double FanControl::now() const { return m_options.clock->now(); }

// Smart mode counts as on until the user has stored a choice.
bool FanControl::smartEnabled() const { return m_options.settings->boolean("fanSmart").value_or(true); }

void FanControl::setSmartEnabled(bool enabled)
{
    // Only the setting changes here: fans already raised keep their mode until the cool-down or
    // another command ends it.
    m_options.settings->set("fanSmart", PlistValue::makeBool(enabled));
    if (onChange)
        onChange();
}

bool FanControl::isInstalled() const
{
    return fileExists(Paths::underRoot(plistPath)) && fileExists(Paths::underRoot(helperPath));
}

bool FanControl::isOutdated() const
{
    if (!isInstalled())
        return false;
    const auto list = Plist::readFile(Paths::underRoot(plistPath), 1024 * 1024);
    // A property list without a "Sockets" entry marks an older installation. One that cannot be
    // read, or is not a dictionary, is not reported as outdated.
    return list && list->isDictionary() && !list->get("Sockets");
}

bool FanControl::unreachableForAWhile() const
{
    // Counts from the first failed status in a row, since later failures leave m_unreachableSince
    // alone and one good reply clears it.
    return !m_helperReady && m_unreachableSince && now() - *m_unreachableSince >= 30;
}

std::string FanControl::format(double rpm) { return NumberText::format(std::round(rpm), 0); }

std::string FanControl::targetDescription() const
{
    switch (m_mode) {
    case Mode::automatic:
        return L("Controle automático do macOS");
    case Mode::smart:
        return L("Inteligente: velocidade máxima (%@ RPM) por causa do calor",
                 format(m_fans.empty() ? 0 : m_fans.front().max));
    case Mode::manual:
        return L("Manual: mínimo de %@ RPM", format(m_manualTarget));
    }
    return {};
}

// Runs the smart rule for one sample. With the default threshold, 92 °C sends MAX, also from
// manual mode; the fans then stay raised between 75 and 90, and return to automatic after 120 s of
// samples below 75. One sample at 75 or more restarts that count. A missing reading makes no
// decision, but raised fans still get their PING.
void FanControl::temperatureUpdated(std::optional<double> cpu)
{
    if (m_helperReady) {
        // The mode tested is the one before this sample's requests: replies are applied later.
        const Mode before = m_mode;
        if (cpu) {
            // A service that cannot write the fans would only answer "ERR nao-suportado" at every sample.
            if (smartEnabled() && m_serviceSupported && *cpu >= hotThreshold() && before != Mode::smart) {
                send("MAX", [this](bool ok) {
                    if (ok) {
                        m_mode = Mode::smart;
                        m_coolSince.reset();
                    }
                });
            }
            if (before != Mode::automatic) {
                if (*cpu < coolThreshold) {
                    if (!m_coolSince)
                        m_coolSince = now();
                    if (now() - *m_coolSince >= coolDuration) {
                        m_coolSince.reset();
                        // The mode becomes automatic whatever the answer, so a failed AUTO shows
                        // up in m_lastError rather than as a mode still held.
                        send("AUTO", [this](bool) { m_mode = Mode::automatic; });
                    }
                } else {
                    m_coolSince.reset();
                }
            }
        }
        if (before != Mode::automatic)
            send("PING", nullptr);
        return;
    }
    // The first probe goes out at once because m_lastProbe starts empty; later ones are at least
    // probeInterval apart, however often samples arrive. A good reply sets m_helperReady, and the
    // next sample takes the branch above.
    if (isInstalled() && (!m_lastProbe || now() - *m_lastProbe >= probeInterval)) {
        m_lastProbe = now();
        refreshStatus();
    }
}

bool FanControl::wantsEverySample() const
{
    return m_mode != Mode::automatic || (!m_helperReady && isInstalled());
}

void FanControl::increase()
{
    if (m_fans.empty())
        return;
    const FanState& fan = m_fans.front();
    // The step starts from what the fans are doing now: the factory minimum in automatic, the
    // maximum in smart, the last target in manual. From 5800 with a maximum of 6000, the target is
    // 6000, not 6300. The first fan's limits stand for all of them.
    const double base = m_mode == Mode::automatic ? fan.factoryMin : m_mode == Mode::smart ? fan.max : m_manualTarget;
    const double target = std::min(base + stepRPM, fan.max);
    m_manualTarget = target;
    send("SET " + whole(target), [this](bool ok) {
        if (ok) {
            m_mode = Mode::manual;
            m_coolSince.reset();
        }
    });
}

void FanControl::decrease()
{
    if (m_fans.empty() || m_mode == Mode::automatic)
        return;
    const FanState& fan = m_fans.front();
    const double x = (m_mode == Mode::smart ? fan.max : m_manualTarget) - stepRPM;
    // A step that reaches the factory minimum gives control back instead of setting a target: with
    // a minimum of 1200, going down from 1600 would give 1100, so AUTO is sent.
    if (x <= fan.factoryMin) {
        m_coolSince.reset();
        send("AUTO", [this](bool) { m_mode = Mode::automatic; });
        return;
    }
    m_manualTarget = x;
    send("SET " + whole(x), [this](bool ok) {
        if (ok)
            m_mode = Mode::manual;
    });
}

void FanControl::setAutomatic()
{
    m_coolSince.reset();
    send("AUTO", [this](bool) { m_mode = Mode::automatic; });
}

void FanControl::send(const std::string& command, std::function<void(bool)> completion)
{
    m_lastContact = now();
    std::weak_ptr<FanControl*> self = m_self;
    // The block takes its own copy of the requester and touches no field of the controller,
    // because it runs off the main thread.
    m_options.runOnQueue([self, command, request = m_options.request, completion = std::move(completion)] {
        std::optional<std::string> reply = request(command);
        MainQueue::async([self, reply = std::move(reply), completion] {
            auto alive = self.lock();
            if (!alive || !*alive)
                return;
            FanControl& control = **alive;
            // Anything that does not begin with "OK" is kept as the error text; no reply at all
            // gives kNoReply. The completion runs before the status request, so a later "manual=0"
            // can still correct the mode it set.
            const bool ok = reply && reply->starts_with("OK");
            if (ok)
                control.m_lastError.reset();
            else
                control.m_lastError = reply ? *reply : std::string(kNoReply);
            if (completion)
                completion(ok);
            control.refreshStatus();
        });
    });
}

void FanControl::refreshStatus()
{
    m_lastContact = now();
    std::weak_ptr<FanControl*> self = m_self;
    m_options.runOnQueue([self, request = m_options.request] {
        std::optional<std::string> reply = request("STATUS");
        MainQueue::async([self, reply = std::move(reply)] {
            auto alive = self.lock();
            if (!alive || !*alive)
                return;
            FanControl& control = **alive;
            // A failed status clears m_helperReady but keeps the last fan list and mode. Support
            // is assumed unless the reply says " suportado=0", so a reply without that word counts
            // as supported.
            if (reply && reply->starts_with("OK")) {
                control.m_helperReady = true;
                control.m_unreachableSince.reset();
                control.m_fans = parseStatus(*reply);
                control.m_serviceSupported = reply->find(" suportado=0") == std::string::npos;
                // The service gave the fans back on its own (watchdog, sleep, restart).
                if (reply->find("manual=0") != std::string::npos && control.m_mode != Mode::automatic)
                    control.m_mode = Mode::automatic;
            } else {
                control.m_helperReady = false;
                if (!control.m_unreachableSince)
                    control.m_unreachableSince = control.now();
            }
            if (control.onChange)
                control.onChange();
        });
    });
}

void FanControl::restoreSync()
{
    // Calls the requester directly instead of going through the queue, so the command has been
    // tried by the time this returns and needs no main queue turn to take effect.
    if (m_helperReady && m_mode != Mode::automatic) {
        m_options.request("AUTO");
        m_mode = Mode::automatic;
    }
    if (isInstalled() && m_lastContact && now() - *m_lastContact < 60) {
        m_options.request("SAIR");
        // Let go: a second restore (the relaunch path, then the quit) must not start it again to say so.
        m_lastContact.reset();
    }
}

void FanControl::after(double seconds, std::function<void()> block)
{
    // A one-shot from the repeating timers: the first tick stops it. The timer is let go on a later
    // turn of the main queue, never inside its own tick.
    auto holder = std::make_shared<std::unique_ptr<RepeatingTimer>>();
    // The timer's block holds its holder weakly: a strong reference would make the timer keep
    // itself alive. m_delays is the owner, so clearing it cancels the wait.
    std::weak_ptr<std::unique_ptr<RepeatingTimer>> weakHolder = holder;
    std::weak_ptr<FanControl*> self = m_self;
    auto fired = std::make_shared<bool>(false);
    *holder = Timers::start(seconds, 0, [self, weakHolder, fired, block = std::move(block)] {
        if (*fired)
            return;
        *fired = true;
        auto alive = self.lock();
        if (!alive || !*alive)
            return;
        MainQueue::async([self, weakHolder] {
            auto alive = self.lock();
            auto held = weakHolder.lock();
            if (!alive || !*alive || !held)
                return;
            std::erase((*alive)->m_delays, held);
        });
        block();
    });
    m_delays.push_back(std::move(holder));
}

void FanControl::install(InstallCompletion completion)
{
    const std::string helperSource = PathText::appending(m_options.resources, helperResource);
    const std::string plistSource = PathText::appending(m_options.resources, plistResource);
    // This failure calls the completion at once, on the caller's stack; the other outcomes arrive
    // later on the main queue.
    if (!isRegularFile(helperSource) || !isRegularFile(plistSource)) {
        completion(false, "Arquivos do serviço não encontrados dentro do app.");
        return;
    }

    // Every value is quoted, and every step must succeed for the next one to run. The files are placed
    // by tidelark-fan-installer, which reaches each system folder from "/" down through descriptors and
    // refuses folders that anyone but root could write (the shell never copies, gives away or moves a
    // file by path). Its check runs first, so a refused installation leaves the running job alone;
    // booting the old job out then stops a running service (which gives the fans back), and its failure
    // for a job that is not loaded is expected and ignored.
    const auto Q = Process::shellQuote;
    const std::string root = Paths::systemRoot();
    const std::string installer = Q(m_options.installer) + " ";
    const std::string script = installer + "check " + Q(root) + " " + Q(helperPath) + " " + Q(plistPath) + " && { "
                             + Q(m_options.launchctl) + " bootout system/" + helperLabel + " >/dev/null 2>&1; true; } && "
                             + installer + "install " + Q(root) + " " + Q(helperSource) + " " + Q(helperPath)
                             + " 755 " + Q(plistSource) + " " + Q(plistPath) + " 644 && " + Q(m_options.launchctl)
                             + " bootstrap system " + Q(Paths::underRoot(plistPath));

    std::weak_ptr<FanControl*> self = m_self;
    m_options.runOnQueue([self, script, admin = m_options.admin, completion = std::move(completion)] {
        const AdminRunner::Result result = admin(script);
        bool ok = result.status == 0;
        std::optional<std::string> message;
        // Output holding "-128" is reported as a cancelled password prompt; other failures pass on
        // the script's text.
        if (!ok)
            message = result.text.find("-128") != std::string::npos ? std::string("Senha cancelada.") : result.text;
        // The status is asked for 1.5 s after the script ends, whether or not it succeeded. The
        // completion is called without waiting for that reply, and not at all if the controller is
        // gone by then.
        MainQueue::async([self, ok, message, completion] {
            auto alive = self.lock();
            if (!alive || !*alive)
                return;
            (*alive)->after(1.5, [self, ok, message, completion] {
                auto alive = self.lock();
                if (!alive || !*alive)
                    return;
                (*alive)->refreshStatus();
                completion(ok, message);
            });
        });
    });
}

std::optional<std::string> FanControl::request(const std::string& socketFile, const std::string& command)
{
    auto reply = ServiceSocket::exchange(socketFile, command + "\n", static_cast<int>(kRequestSeconds * 1000),
                                         {kMaxReply, true});
    if (!reply || reply->empty())
        return std::nullopt;
    for (unsigned char c : *reply)
        if (c >= 0x80)
            return std::nullopt;
    // Whatever follows the first line feed is cut off, then the line feed itself goes with the
    // trimming.
    if (const size_t end = reply->find('\n'); end != std::string::npos)
        reply->resize(end + 1);
    return trimmed(*reply);
}

// Reads the "ventoinhas=" word, with fans separated by ";" and numbers by ":". "OK
// ventoinhas=0:2100:2000:1200:6000" gives fan 0 at 2100 RPM, minimum 2000, factory minimum 1200,
// maximum 6000. Without that word the list is empty.
std::vector<FanControl::FanState> FanControl::parseStatus(const std::string& reply)
{
    std::vector<FanState> fans;
    std::optional<std::string> list;
    for (const std::string& word : split(reply, ' '))
        if (word.starts_with("ventoinhas=")) {
            list = word.substr(std::strlen("ventoinhas="));
            break;
        }
    if (!list)
        return fans;
    for (const std::string& entry : split(*list, ';')) {
        std::vector<double> numbers;
        for (const std::string& part : split(entry, ':'))
            if (auto v = parseNumber(part))
                numbers.push_back(*v);
        // Parts that are not numbers were skipped above, so "0:2100:x:1200:6000" leaves four and
        // the whole entry is dropped, while the other fans are kept.
        if (numbers.size() != 5)
            continue;
        // The index must be a whole number that fits; anything else cannot name a fan.
        if (!std::isfinite(numbers[0]) || std::fabs(numbers[0]) > 2147483647.0)
            continue;
        fans.push_back({static_cast<int>(numbers[0]), numbers[1], numbers[2], numbers[3], numbers[4]});
    }
    return fans;
}
