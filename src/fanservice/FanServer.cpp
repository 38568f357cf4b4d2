#include "fanservice/FanServer.h"

#include "platform/Accounts.h"
#include "platform/ServiceSocket.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void sendLine(int fd, const std::string& line)
{
    const std::string out = line + "\n";
    (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Closes after the reply. What the peer sent beyond what was read is discarded first: closing with
// unread bytes would turn the peer's next read into a reset instead of the end of the reply.
void closeAfterReply(int fd)
{
    shutdown(fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
}

}  // namespace

bool peerIsAdmin(int fd)
{
    auto peer = ServiceSocket::peer(fd);
    return peer && Accounts::isAdministrator(peer->uid);
}

FanServer::FanServer(FanService& service, EventLoop& loop, int serverFD)
    : m_service(service), m_loop(loop), m_serverFD(serverFD)
{
}

FanServer::~FanServer()
{
    for (const auto* held : {&m_connections, &m_refused})
        for (const auto& [fd, timer] : *held) {
            m_loop.unwatch(fd);
            m_loop.removeTimer(timer);
            close(fd);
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
    m_listening = m_loop.watch(m_serverFD, EPOLLIN, [this] { acceptConnections(); });
    return m_listening;
}

void FanServer::updateListening()
{
    const bool wanted = !m_acceptPaused && m_connections.size() < maxConnections;
    if (wanted != m_listening && m_loop.modify(m_serverFD, wanted ? uint32_t {EPOLLIN} : 0u))
        m_listening = wanted;
}

void FanServer::acceptConnections()
{
    // A bounded batch, so a flood of connections cannot keep timers and signals waiting.
    for (size_t batch = 0; batch < maxConnections && m_connections.size() < maxConnections; ++batch) {
        // The time-out of a connection that must wait is made before the connection is taken: without a
        // descriptor for it, the connection stays queued rather than being taken and dropped.
        if (!haveSpareTimer()) {
            pauseAccepting();
            break;
        }
        const int fd = accept4(m_serverFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // The connection stays queued, and the listening socket stays readable: asking again at once
            // would spin. Wait until a connection ends or the pause is over.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pauseAccepting();
            break;  // nothing waiting (or a failure, ignored)
        }
        m_acceptPause = firstAcceptPause;
        m_service.noteActivity();
        if (!peerIsAdmin(fd)) {
            refuse(fd);
            continue;
        }
        // Clients write their line right after connecting, so it is usually here already.
        char buffer[maxRequestBytes + 1] = {};
        const ssize_t n = recv(fd, buffer, maxRequestBytes, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            answer(fd, m_service.reply(buffer, n > 0 ? static_cast<size_t>(n) : 0));
            if (m_loop.stopping())
                return;
            continue;
        }
        const int timer = std::exchange(m_spareTimer, -1);
        *std::exchange(m_spareSlot, nullptr) = fd;
        if (!m_loop.rearmTimer(timer, readTimeoutSeconds, 0)
            || !m_loop.watch(fd, EPOLLIN, [this, fd] { readRequest(fd); })) {
            m_loop.removeTimer(timer);
            close(fd);
            continue;
        }
        m_connections[fd] = timer;
    }
    updateListening();
}

void FanServer::refuse(int fd)
{
    sendLine(fd, "ERR permissao");
    shutdown(fd, SHUT_WR);
    // Nothing of the peer's is read, but its request may still be on the way: closing while it arrives
    // would reset the connection and lose the reply. What comes is discarded until the peer closes. Such
    // peers have places of their own, so they never keep an administrator waiting.
    const int timer = m_refused.size() < maxConnections
                          ? m_loop.addTimer(readTimeoutSeconds, 0, [this, fd] { endRefusal(fd); })
                          : -1;
    if (timer < 0 || !m_loop.watch(fd, EPOLLIN, [this, fd] {
            char sink[4096];
            ssize_t n;
            while ((n = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                endRefusal(fd);
        })) {
        if (timer >= 0)
            m_loop.removeTimer(timer);
        closeAfterReply(fd);
        return;
    }
    m_refused[fd] = timer;
}

void FanServer::endRefusal(int fd)
{
    auto it = m_refused.find(fd);
    if (it == m_refused.end())
        return;
    m_loop.unwatch(fd);
    m_loop.removeTimer(it->second);
    m_refused.erase(it);
    close(fd);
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
    const ssize_t n = recv(fd, buffer, maxRequestBytes, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    finish(fd, m_service.reply(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

void FanServer::finish(int fd, const std::string& reply)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    m_loop.unwatch(fd);
    m_loop.removeTimer(it->second);
    m_connections.erase(it);
    answer(fd, reply);
    resumeAccepting();  // a descriptor was given back
    updateListening();
}

void FanServer::answer(int fd, const std::string& reply)
{
    sendLine(fd, reply);
    closeAfterReply(fd);
    if (m_service.endsAfterReply())
        m_loop.stop(0);
}
