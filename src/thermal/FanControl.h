#pragma once

#include "platform/AdminRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MonotonicClock;
class RepeatingTimer;
class SerialQueue;
class Settings;

// The application's side of fan control: the one client of the fan service's socket, and the place
// that decides when the fans run faster (smart mode on heat, manual steps, the cool-down back to
// automatic). Every field belongs to the main thread; socket requests and the installation script run
// one at a time on the controller's queue ("tidelark.fan") and their results are applied on the main
// queue.
class FanControl {
public:
    enum class Mode { automatic, smart, manual };

    // One fan as the last status reply told it, in RPM.
    struct FanState {
        int index = 0;
        double current = 0;
        double minimum = 0;
        double factoryMin = 0;
        double max = 0;
        bool operator==(const FanState&) const = default;
    };

    // One request to the service: the reply line, or none when none came.
    using Requester = std::function<std::optional<std::string>(const std::string& command)>;
    using InstallCompletion = std::function<void(bool ok, std::optional<std::string> message)>;

    struct Options {
        std::shared_ptr<MonotonicClock> clock;   // the system's monotonic clock when null
        Settings* settings = nullptr;            // "fanSmart"; the standard settings when null
        Requester request;                       // the service's socket under the system root when empty
        AdminRunner::Runner admin;               // AdminRunner::run when empty
        // Runs a block off the main thread; the controller's own queue when empty.
        std::function<void(std::function<void()>)> runOnQueue;
        std::string resources;                   // where the service's files are; resourceFolder() when empty
        std::string launchctl;                   // the launchd stand-in; tidelark-launchctl beside the program
        std::string installer;                   // tidelark-fan-installer beside the program when empty
    };

    static FanControl& shared();

    explicit FanControl(Options options);
    ~FanControl();
    FanControl(const FanControl&) = delete;
    FanControl& operator=(const FanControl&) = delete;

    static constexpr const char* helperLabel = "com.velmorcade.tidelark.fanhelper";
    // System paths, resolved under the system root when used.
    static constexpr const char* helperPath = "/Library/PrivilegedHelperTools/com.velmorcade.tidelark.fanhelper";
    static constexpr const char* plistPath = "/Library/LaunchDaemons/com.velmorcade.tidelark.fanhelper.plist";
    static constexpr const char* socketPath = "/var/run/com.velmorcade.tidelark.fan.sock";
    // The names of the two files in the resource folder.
    static constexpr const char* helperResource = "tidelark-fan-helper";
    static constexpr const char* plistResource = "com.velmorcade.tidelark.fanhelper.plist";

    // TIDELARK_FAN_HOT when it is, as a whole, a number in the POSIX notation from 40 to 110 °C; else 90.
    // Read once.
    static double hotThreshold();
    static double watchThreshold();  // hotThreshold() - 5
    // The rule behind hotThreshold, for a given value of the variable.
    static double hotThresholdFrom(const std::optional<std::string>& variable);
    // The value the variable's text gives, or none when it cannot be used.
    static std::optional<double> usableHotThreshold(const std::string& text);
    static constexpr double defaultHotThreshold = 90;
    static constexpr double lowestHotThreshold = 40;
    static constexpr double highestHotThreshold = 110;
    static constexpr double coolThreshold = 75;
    static constexpr double coolDuration = 120;
    static constexpr double stepRPM = 500;
    static constexpr double probeInterval = 5;

    // The bundle's resource folder (X.app/Contents/Resources), or the program's own folder.
    static std::string resourceFolder();

    // State for the interface.
    Mode mode() const { return m_mode; }
    const std::vector<FanState>& fans() const { return m_fans; }
    bool helperReady() const { return m_helperReady; }
    // Whether the service's last status said it can raise the fans ("suportado=1").
    bool serviceSupported() const { return m_serviceSupported; }
    const std::optional<std::string>& lastError() const { return m_lastError; }
    double manualTarget() const { return m_manualTarget; }
    bool smartEnabled() const;
    void setSmartEnabled(bool enabled);
    bool isInstalled() const;
    bool isOutdated() const;
    bool unreachableForAWhile() const;
    std::string targetDescription() const;
    static std::string format(double rpm);

    // Called after each status refresh and after the smart setting changes, on the main thread.
    std::function<void()> onChange;

    void refreshStatus();
    void temperatureUpdated(std::optional<double> cpu);
    // Whether temperatureUpdated has work at every sample, changed or not: raised fans are kept raised by
    // a word to the service each time, and a service installed but not answering is probed every 5 s.
    bool wantsEverySample() const;
    // Gives raised fans back and lets a service talked to lately go; blocks the calling thread.
    void restoreSync();
    void increase();
    void decrease();
    void setAutomatic();
    void install(InstallCompletion completion);

    // One request on a new connection: the command and a line feed, then the reply up to its line feed
    // (or the end of the connection), all within 2 s. None on any failure, for a reply that is not
    // ASCII, and for a socket path that does not fit an address.
    static std::optional<std::string> request(const std::string& socketFile, const std::string& command);
    static std::vector<FanState> parseStatus(const std::string& reply);

private:
    double now() const;
    void send(const std::string& command, std::function<void(bool)> completion);
    void after(double seconds, std::function<void()> block);

    Options m_options;
    std::unique_ptr<SerialQueue> m_queue;
    Mode m_mode = Mode::automatic;
    std::vector<FanState> m_fans;
    bool m_helperReady = false;
    bool m_serviceSupported = true;
    std::optional<std::string> m_lastError;
    double m_manualTarget = 0;
    std::optional<double> m_coolSince;
    std::optional<double> m_lastProbe;       // none: the distant past
    std::optional<double> m_unreachableSince;
    std::optional<double> m_lastContact;     // none: the distant past
    std::vector<std::shared_ptr<std::unique_ptr<RepeatingTimer>>> m_delays;
    std::shared_ptr<FanControl*> m_self;
};
