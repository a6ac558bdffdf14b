/*
 * Winsock versions of the gateway's socket calls: select for the wait, recv, a millisecond
 * SO_SNDTIMEO, shutdown, closesocket and the getsockname and getpeername lookups.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "gateway/GwSocket.h"

namespace kestrel::gateway {

int WaitReadable(int socket, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(socket), &set);
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores select's first argument, so 0 is enough.
    const int rc = ::select(0, &set, nullptr, nullptr, &tv);
    // Unlike the POSIX version, any failure counts as an error here, with no special case for
    // interruption.
    if (rc == SOCKET_ERROR)
        return -1;
    return rc > 0 ? 1 : 0;
}

long ReadSome(int socket, uint8_t* buffer, size_t capacity)
{
    // The capacity is cast to int for Winsock's recv. Callers pass at most kMaxFrame bytes, which
    // fits.
    const int n = ::recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool SetSendTimeout(int socket, int timeoutMs)
{
    // On Windows, SO_SNDTIMEO takes a DWORD of milliseconds, not the timeval used on POSIX.
    const DWORD ms = static_cast<DWORD>(timeoutMs);
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                        sizeof ms) == 0;
}

void ShutdownSocket(int socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }

int LocalPort(int socket)
{
    sockaddr_storage a{};
    int n = sizeof a;
    if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&a), &n) != 0)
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
    int n = sizeof a;
    // When getpeername fails, both parts stay "?", giving "?:?".
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    if (::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&a), &n) == 0)
        ::getnameinfo(reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(n), host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + serv;
}

}  // namespace kestrel::gateway
