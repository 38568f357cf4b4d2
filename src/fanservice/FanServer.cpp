#include "fanservice/FanServer.h"

#include "platform/ServiceSocket.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

FanServer::FanServer(FanService& service, EventLoop& loop, int serverFD)
    : m_service(service), m_loop(loop), m_serverFD(serverFD)
{
}

FanServer::~FanServer()
{
    for (auto* held : {&m_connections, &m_refused}) {
        for (const auto& [fd, connection] : *held) {
            m_loop.unwatch(fd);
            m_loop.removeTimer(connection.timer);
        }
        held->clear();
    }
    m_loop.unwatch(m_serverFD);
    for (int timer : {m_pauseTimer, m_spareTimer})
        if (timer >= 0)
            m_loop.removeTimer(timer);
}

bool FanServer::start()
{
    m_pauseTimer = m_loop.addTimer(0, 0, [this] { resumeAccepting(); });
    if (m_pauseTimer < 0)
        return false;
    m_listening = m_loop.watch(m_serverFD, EventLoop::readable, [this] { acceptConnections(); });
    return m_listening;
}

void FanServer::updateListening()
{
    const bool wanted = !m_acceptPaused;
    if (wanted != m_listening && m_loop.modify(m_serverFD, wanted ? EventLoop::readable : 0u))
        m_listening = wanted;
}

void FanServer::acceptConnections()
{
    // Until none waits, in a bounded batch, so a flood of connections cannot keep timers and signals
    // waiting. A client that sends one request after another has often connected again by the time
    // its reply is out, so asking once more spares the loop a sleep and a wake-up.
    for (size_t batch = 0; batch < maxConnections; ++batch) {
        // The time-out of a connection that must wait is made before the connection is taken: without a
        // descriptor for it, the connection stays queued rather than being taken and dropped.
        if (!haveSpareTimer()) {
            pauseAccepting();
            break;
        }
        ServiceSocket::Accepted taken = ServiceSocket::accept(m_serverFD);
        if (taken.outcome == ServiceSocket::AcceptOutcome::Accepted) {
            serve(std::move(taken.connection));
            if (m_loop.stopping())
                return;
            continue;
        }
        if (taken.outcome == ServiceSocket::AcceptOutcome::TryAgain)
            continue;
        // The connection stays queued, and the listening socket stays readable: asking again at once
        // would spin. Wait until a connection ends or the pause is over.
        if (taken.outcome == ServiceSocket::AcceptOutcome::OutOfDescriptors)
            pauseAccepting();
        break;  // nothing waiting (or a failure, ignored)
    }
    updateListening();
}

void FanServer::serve(UniqueFd connection)
{
    m_acceptPause = firstAcceptPause;
    m_service.noteActivity();
    const int fd = connection.get();
    const std::optional<ServiceSocket::Peer> peer = ServiceSocket::peer(fd);
    if (!peer || !m_admins.isAdministrator(peer->uid)) {
        refuse(std::move(connection));
        return;
    }
    // Clients write their line right after connecting, so it is usually here already.
    char buffer[maxRequestBytes + 1] = {};
    const ServiceSocket::Received got = ServiceSocket::receiveWaiting(fd, buffer, maxRequestBytes);
    if (got.outcome != ServiceSocket::ReceiveOutcome::NothingYet) {
        answer(std::move(connection), m_service.reply(buffer, got.count));
        return;
    }
    makeRoom();
    const int timer = std::exchange(m_spareTimer, -1);
    std::shared_ptr<int> slot = std::exchange(m_spareSlot, nullptr);
    *slot = fd;
    if (!m_loop.rearmTimer(timer, readTimeoutSeconds, 0)
        || !m_loop.watch(fd, EventLoop::readable, [this, fd] { readRequest(fd); })) {
        keepOrRemoveTimer(timer, std::move(slot));
        return;  // dropped unanswered, as when it could not be taken
    }
    m_connections.emplace(fd, Held {std::move(connection), timer, std::move(slot), peer->uid, m_taken++});
}

// With every place taken, the peer holding the most places gives up its oldest connection. A peer
// that keeps connections open idle thus only ever displaces its own, while a client that connects now
// and again (and writes its request at once) always finds a place.
void FanServer::makeRoom()
{
    if (m_connections.size() < maxConnections)
        return;
    std::map<uid_t, size_t> held;
    for (const auto& [fd, connection] : m_connections)
        ++held[connection.peer];
    const auto most = std::max_element(held.begin(), held.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const Held* oldest = nullptr;
    for (const auto& [fd, connection] : m_connections)
        if (connection.peer == most->first && (!oldest || connection.order < oldest->order))
            oldest = &connection;
    // Its time-out, given back, serves the new connection.
    finish(oldest->fd.get(), "ERR leitura");
}

void FanServer::refuse(UniqueFd connection)
{
    const int fd = connection.get();
    ServiceSocket::sendLine(fd, "ERR permissao");
    ServiceSocket::endWriting(fd);
    // Nothing of the peer's is read, but its request may still be on the way: closing while it arrives
    // would reset the connection and lose the reply. What comes is discarded until the peer closes. Such
    // peers have places of their own, so they never keep an administrator waiting.
    const int timer = m_refused.size() < maxConnections
                          ? m_loop.addTimer(readTimeoutSeconds, 0, [this, fd] { endRefusal(fd); })
                          : -1;
    if (timer < 0 || !m_loop.watch(fd, EventLoop::readable, [this, fd] {
            if (ServiceSocket::discardWaiting(fd))
                endRefusal(fd);
        })) {
        if (timer >= 0)
            m_loop.removeTimer(timer);
        ServiceSocket::closeAfterReply(std::move(connection));
        return;
    }
    m_refused.emplace(fd, Held {std::move(connection), timer, nullptr});
}

void FanServer::endRefusal(int fd)
{
    auto it = m_refused.find(fd);
    if (it == m_refused.end())
        return;
    m_loop.unwatch(fd);
    m_loop.removeTimer(it->second.timer);
    m_refused.erase(it);
    resumeAccepting();
    updateListening();
}

bool FanServer::haveSpareTimer()
{
    if (m_spareTimer >= 0)
        return true;
    // Made disarmed; the connection it will serve is written into the slot when it is taken.
    auto slot = std::make_shared<int>(-1);
    m_spareTimer = m_loop.addTimer(0, 0, [this, slot] { finish(*slot, "ERR leitura"); });
    if (m_spareTimer >= 0)
        m_spareSlot = std::move(slot);
    return m_spareTimer >= 0;
}

// A connection's time-out, no longer needed, becomes the spare for the next one when there is none:
// making a timer costs the loop three calls to the system and closing one two more.
void FanServer::keepOrRemoveTimer(int timer, std::shared_ptr<int> slot)
{
    if (m_spareTimer < 0 && slot && m_loop.rearmTimer(timer, 0, 0)) {
        *slot = -1;
        m_spareTimer = timer;
        m_spareSlot = std::move(slot);
        return;
    }
    m_loop.removeTimer(timer);
}

void FanServer::pauseAccepting()
{
    if (m_acceptPaused)
        return;
    m_acceptPaused = true;
    m_loop.rearmTimer(m_pauseTimer, m_acceptPause, 0);
    m_acceptPause = std::min(m_acceptPause * 2, lastAcceptPause);
    updateListening();
}

void FanServer::resumeAccepting()
{
    if (!m_acceptPaused)
        return;
    m_acceptPaused = false;
    m_loop.rearmTimer(m_pauseTimer, 0, 0);
    updateListening();
}

void FanServer::readRequest(int fd)
{
    char buffer[maxRequestBytes + 1] = {};
    const ServiceSocket::Received got = ServiceSocket::receiveWaiting(fd, buffer, maxRequestBytes);
    if (got.outcome == ServiceSocket::ReceiveOutcome::NothingYet)
        return;
    finish(fd, m_service.reply(buffer, got.count));
}

void FanServer::finish(int fd, const std::string& reply)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    m_loop.unwatch(fd);
    keepOrRemoveTimer(it->second.timer, std::move(it->second.slot));
    UniqueFd connection = std::move(it->second.fd);
    m_connections.erase(it);
    answer(std::move(connection), reply);
    resumeAccepting();  // a descriptor was given back
    updateListening();
}

void FanServer::answer(UniqueFd connection, const std::string& reply)
{
    ServiceSocket::sendLine(connection.get(), reply);
    ServiceSocket::closeAfterReply(std::move(connection));
    if (m_service.endsAfterReply())
        m_loop.stop(0);
}
