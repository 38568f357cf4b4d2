#pragma once

#include "fanservice/FanService.h"
#include "platform/EventLoop.h"

#include <map>
#include <string>

// The service's connections: accepted from the listening socket, checked, read once (at most 64 bytes,
// within 2 s), answered with one line and closed. Connections wait side by side on the event loop, so a
// slow client delays nobody.
class FanServer {
public:
    static constexpr size_t maxRequestBytes = 64;
    static constexpr double readTimeoutSeconds = 2;
    static constexpr size_t maxConnections = 64;

    FanServer(FanService& service, EventLoop& loop, int serverFD);
    ~FanServer();
    FanServer(const FanServer&) = delete;
    FanServer& operator=(const FanServer&) = delete;

    bool start();

private:
    void acceptConnections();
    void readRequest(int fd);
    void finish(int fd, const std::string& reply);
    void answer(int fd, const std::string& reply);
    void updateListening();

    FanService& m_service;
    EventLoop& m_loop;
    int m_serverFD;
    bool m_listening = false;
    std::map<int, int> m_connections;  // descriptor -> its time-out timer
};

// The peer is root or a member of the administrators' group.
bool peerIsAdmin(int fd);
