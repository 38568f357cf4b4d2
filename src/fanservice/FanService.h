#pragma once

#include "smc/Fan.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fan service's state and commands, apart from sockets and timers: what each request does to the
// fans and what it answers. Times come from a monotonic clock in seconds.
class FanService {
public:
    using Clock = std::function<double()>;

    static constexpr double watchdogSeconds = 30;
    static constexpr double idleExitSeconds = 30;
    // How long the service keeps trying to give the fans back before it ends with them raised.
    static constexpr double exitRetrySeconds = 5;
    static constexpr double exitRetryPause = 0.25;

    FanService(bool supported, Clock clock);

    // Loads the fans and returns them to their factory minimum (start-up).
    void start(const std::string& factoryFile);
    // Uses these fans instead (the fans are given, not loaded).
    void start(std::vector<Fan> fans);

    // The reply to the bytes of one request: "ERR leitura" when nothing came or a byte is not ASCII.
    std::string reply(const char* bytes, size_t count);
    std::string handle(std::string_view line);
    std::string status();
    bool apply(double rpm);
    // Every fan back to its factory minimum. False when a write failed: the fans then still count as
    // raised, and the watchdog tries again.
    bool restoreAutomatic();

    // Before the process ends: when the last restore failed, tries again (pausing between tries) for up to
    // exitRetrySeconds. False when the fans may still be raised.
    bool restoreBeforeExit(const std::function<void(double)>& pause);

    // The watchdog's tick (every 5 s).
    void watchdogTick();
    // A connection was accepted.
    void noteActivity();
    // The idle timer's test: true when a service started through its socket should now end.
    bool idleExpired() const;

    // The service was started through its socket (by launchd or its stand-in), which owns that socket.
    void setLaunchdOwned(bool owned) { m_launchdOwned = owned; }
    bool launchdOwned() const { return m_launchdOwned; }
    // A "SAIR" was answered and the service was started through its socket: it ends after this reply.
    bool endsAfterReply() const { return m_exitAfterReply && m_launchdOwned; }

private:
    Clock m_clock;
    bool m_supported;
    bool m_launchdOwned = false;
    bool m_overrideActive = false;   // a fan is held above its factory minimum
    bool m_exitAfterReply = false;
    bool m_restorePending = false;   // a restore whose writes failed
    std::vector<Fan> m_fans;
    // The type and size of each fan's current-speed key, learnt at its first reading: a key keeps them,
    // and asking again for every STATUS would double the calls to the SMC.
    struct KeyShape {
        std::string type;
        uint32_t size = 0;
    };
    std::vector<std::optional<KeyShape>> m_currentKeys;
    double m_lastActivity;
    double m_lastPing;
};
