#pragma once
// The few socket calls the gateway makes besides libmodbus's: a wait for
// data with a time-out, a read of what is there, a time-out on sending, and
// an end of the connection that wakes a thread waiting on it. One file per
// OS (GwSocketPosix.cpp, GwSocketWin.cpp).
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::gateway {

// 1 readable, 0 time-out, -1 error.
int WaitReadable(int socket, int timeoutMs);
// Bytes read (> 0), 0 the peer closed, -1 error.
long ReadSome(int socket, uint8_t* buffer, size_t capacity);
// A send that cannot go on for this long fails (the client is not reading).
bool SetSendTimeout(int socket, int timeoutMs);
// Both directions shut: a thread waiting on the socket wakes up.
void ShutdownSocket(int socket);
void CloseSocket(int socket);
// The port a listening socket is bound to; -1 unknown.
int LocalPort(int socket);
// "address:port" of the peer, numeric.
std::string PeerName(int socket);
}  // namespace kestrel::gateway
