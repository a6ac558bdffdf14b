/*
 * POSIX versions of the gateway's socket calls, built on poll, recv, setsockopt, shutdown,
 * getsockname and getpeername.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "gateway/GwSocket.h"

namespace kestrel::gateway {

int WaitReadable(int socket, int timeoutMs)
{
    pollfd p{};
    p.fd = socket;
    p.events = POLLIN;
    const int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    return rc > 0 ? 1 : 0;
}

long ReadSome(int socket, uint8_t* buffer, size_t capacity)
{
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, capacity, 0);
        // A read cut short by a signal is retried, so callers see -1 only for real errors.
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

bool SetSendTimeout(int socket, int timeoutMs)
{
    timeval tv{};
    // Example: 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

void ShutdownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

void CloseSocket(int socket) { ::close(socket); }

int LocalPort(int socket)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return -1;
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return -1;
}

std::string PeerName(int socket)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    // When getpeername fails, both parts stay "?", giving "?:?".
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        ::getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + serv;
}

}  // namespace kestrel::gateway
