#include "fanservice/FanServer.h"

#include "platform/Accounts.h"
#include "platform/ServiceSocket.h"

#include <cerrno>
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
    for (const auto& [fd, timer] : m_connections) {
        m_loop.unwatch(fd);
        m_loop.removeTimer(timer);
        close(fd);
    }
    m_loop.unwatch(m_serverFD);
}

bool FanServer::start()
{
    m_listening = m_loop.watch(m_serverFD, EPOLLIN, [this] { acceptConnections(); });
    return m_listening;
}

void FanServer::updateListening()
{
    const bool wanted = m_connections.size() < maxConnections;
    if (wanted != m_listening && m_loop.modify(m_serverFD, wanted ? uint32_t {EPOLLIN} : 0u))
        m_listening = wanted;
}

void FanServer::acceptConnections()
{
    // A bounded batch, so a flood of connections cannot keep timers and signals waiting.
    for (size_t batch = 0; batch < maxConnections && m_connections.size() < maxConnections; ++batch) {
        const int fd = accept4(m_serverFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;  // nothing waiting (or a failure, ignored)
        }
        m_service.noteActivity();
        if (!peerIsAdmin(fd)) {
            sendLine(fd, "ERR permissao");
            closeAfterReply(fd);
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
        const int timer = m_loop.addTimer(readTimeoutSeconds, 0, [this, fd] { finish(fd, "ERR leitura"); });
        if (timer < 0 || !m_loop.watch(fd, EPOLLIN, [this, fd] { readRequest(fd); })) {
            if (timer >= 0)
                m_loop.removeTimer(timer);
            close(fd);
            continue;
        }
        m_connections[fd] = timer;
    }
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
    updateListening();
}

void FanServer::answer(int fd, const std::string& reply)
{
    sendLine(fd, reply);
    closeAfterReply(fd);
    if (m_service.exitAfterReply && m_service.launchdOwned)
        m_loop.stop(0);
}
