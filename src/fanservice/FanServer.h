#pragma once

#include "fanservice/FanService.h"
#include "platform/AdminCheck.h"
#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

// The service's connections: accepted from the listening socket, checked, read once (at most 64 bytes,
// within 2 s), answered with one line and closed. Connections wait side by side on the event loop, so a
// slow client delays nobody; and accepting never stops because many wait: when all places are taken,
// the oldest connection of the peer holding the most gives its place up, so one peer's idle connections
// cannot keep anyone else's request waiting.
class FanServer {
public:
    static constexpr size_t maxRequestBytes = 64;
    static constexpr double readTimeoutSeconds = 2;
    static constexpr size_t maxConnections = 64;
    // Connections the system queues before the service takes them: a short queue turns a burst of
    // clients into refused connects that they must try again.
    static constexpr int listenBacklog = SOMAXCONN;
    // Waits between tries to accept while the process has no descriptor to spare, doubling up to the last.
    static constexpr double firstAcceptPause = 0.05;
    static constexpr double lastAcceptPause = 1.0;

    FanServer(FanService& service, EventLoop& loop, int serverFD);
    ~FanServer();
    FanServer(const FanServer&) = delete;
    FanServer& operator=(const FanServer&) = delete;

    bool start();

private:
    // A connection taken from the listening socket, and its time-out timer.
    struct Held {
        UniqueFd fd;
        int timer = -1;
        std::shared_ptr<int> slot;  // where the timer finds the connection (none for refused peers)
        uid_t peer = 0;
        uint64_t order = 0;         // when it was taken, to find the oldest
    };

    void acceptConnections();
    void serve(UniqueFd connection);
    void makeRoom();
    void readRequest(int fd);
    void finish(int fd, const std::string& reply);
    void answer(UniqueFd connection, const std::string& reply);
    void updateListening();
    void refuse(UniqueFd connection);
    void endRefusal(int fd);
    bool haveSpareTimer();
    void keepOrRemoveTimer(int timer, std::shared_ptr<int> slot);
    void pauseAccepting();
    void resumeAccepting();

    FanService& m_service;
    EventLoop& m_loop;
    AdminCheck m_admins;
    int m_serverFD;  // the listening socket, owned by the caller
    bool m_listening = false;
    bool m_acceptPaused = false;
    int m_pauseTimer = -1;   // made at start: when descriptors run out, a new timer could not be made
    double m_acceptPause = firstAcceptPause;
    int m_spareTimer = -1;                 // the time-out for the next connection that must wait
    std::shared_ptr<int> m_spareSlot;      // where that connection's descriptor goes
    std::map<int, Held> m_connections;  // by descriptor: read, not yet answered
    uint64_t m_taken = 0;
    std::map<int, Held> m_refused;      // refused peers, answered, until they close (or the time-out)
};
