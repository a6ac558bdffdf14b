/*
 * Runs the Modbus TCP listener and one thread per client. Start opens the listening socket through
 * libmodbus and launches AcceptLoop, which calls the tick, reaps finished clients and hands each
 * accepted socket to Serve on its own thread. Serve gathers bytes, cuts them into frames with
 * ScanFrame, and answers each through Answer and libmodbus. Stop raises stop_, joins the acceptor,
 * shuts every client socket and joins them all. The client list is shared under clientsLock_, and
 * the counters are atomics read by other threads.
 */
#include "gateway/GatewayServer.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "gateway/GwSocket.h"

namespace kestrel::gateway {

namespace {
using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A mapping as large as one request can ask for; each request sets where it starts.
struct TMappingDeleter {
    void operator()(modbus_mapping_t* m) const { modbus_mapping_free(m); }
};
struct TContextDeleter {
    void operator()(modbus_t* c) const { modbus_free(c); }  // never modbus_close: the server closes the socket
};
}  // namespace

// Example: "[::1]:1502" gives host "::1" and port "1502". Unbracketed text splits at the last
// colon, so "::1:502" gives host "::1" and port "502".
bool ParseListen(const std::string& text, TServerOptions& o)
{
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The size check comes before stoi, so an over-long digit string fails here rather than
    // overflowing stoi.
    if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        return false;
    o.Host = host;
    o.Port = port;
    return true;
}

TGatewayServer::TGatewayServer(IMapSource& source, TServerOptions options, TLog log, std::function<void()> tick)
    : source_(source), options_(std::move(options)), log_(std::move(log)), tick_(std::move(tick))
{
}

TGatewayServer::~TGatewayServer() { Stop(); }

void TGatewayServer::Log(const std::string& line)
{
    if (!log_)
        return;
    std::lock_guard lock(logLock_);
    log_(line);
}

bool TGatewayServer::Start(std::string& error)
{
    // Only one listener per object; a second Start while running is refused rather than leaking
    // the first context.
    if (running_.load()) {
        error = "already running";
        return false;
    }
    modbus_t* ctx = modbus_new_tcp_pi(options_.Host.c_str(), options_.Port.c_str());
    if (!ctx) {
        error = std::string("cannot set up ") + options_.Host + ":" + options_.Port + ": " + modbus_strerror(errno);
        return false;
    }
    // With Port "0" the system picks the port, and LocalPort below reads it back for BoundPort.
    const int s = modbus_tcp_pi_listen(ctx, 256);  // a burst of connections waits here, not refused by the system
    if (s < 0) {
        error = std::string("cannot listen on ") + options_.Host + ":" + options_.Port + ": " + modbus_strerror(errno);
        modbus_free(ctx);
        return false;
    }
    ctx_ = ctx;
    listen_ = s;
    boundPort_ = LocalPort(s);
    // stop_ is cleared before the thread starts, so a server restarted after Stop does not see the
    // old flag and leave at once.
    stop_ = false;
    running_ = true;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TGatewayServer::Stop()
{
    // After a failed Start neither is set, so the destructor's Stop does nothing.
    if (!running_.load() && !acceptor_.joinable())
        return;
    stop_ = true;
    // The acceptor is joined first, so no client can be added to list_ while the sockets below are
    // shut down.
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard lock(clientsLock_);
        for (auto& c : list_)
            ShutdownSocket(c->Socket);
    }
    Reap(true);
    if (listen_ >= 0)
        CloseSocket(listen_);
    listen_ = -1;
    if (ctx_) {
        // The listening socket was already closed above, so the context is detached before
        // modbus_free.
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
    ctx_ = nullptr;
    running_ = false;
}

void TGatewayServer::Reap(bool all)
{
    std::list<std::unique_ptr<TClient>> ended;
    {
        std::lock_guard lock(clientsLock_);
        // Entries are moved out under the lock and joined after it is released, so the lock is
        // held only for the list changes.
        for (auto it = list_.begin(); it != list_.end();) {
            if (all || (*it)->Done.load()) {
                ended.push_back(std::move(*it));
                it = list_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ended) {
        if (c->Thread.joinable())
            c->Thread.join();
        CloseSocket(c->Socket);
    }
}

void TGatewayServer::AcceptLoop()
{
    // Each pass waits at most TickMs, so the stop flag and the tick are looked at at least that
    // often.
    while (!stop_.load()) {
        if (tick_)
            tick_();
        Reap(false);
        if (WaitReadable(listen_, options_.TickMs) <= 0)
            continue;
        int s = listen_;
        // The accept stores the new socket in the listening context, so it is cleared at once; the
        // client's own context in Serve answers on it.
        const int fd = modbus_tcp_pi_accept(ctx_, &s);
        modbus_set_socket(ctx_, -1);  // the context keeps no client
        if (fd < 0)
            continue;
        const std::string peer = PeerName(fd);
        // A refused client is closed before any thread is made for it, so it never counts in
        // clients_.
        if (clients_.load() >= options_.MaxClients) {
            ++refused_;
            CloseSocket(fd);
            Log("client " + peer + " refused: " + std::to_string(options_.MaxClients) + " clients connected");
            continue;
        }
        ++accepted_;
        SetSendTimeout(fd, options_.SendTimeoutMs);
        auto c = std::make_unique<TClient>();
        c->Socket = fd;
        c->Peer = peer;
        TClient* raw = c.get();
        // clients_ rises here and falls at the end of Serve, so Clients() counts connections whose
        // Serve has not yet ended.
        const int now = ++clients_;
        Log("client " + peer + " connected (" + std::to_string(now) + " of " + std::to_string(options_.MaxClients) +
            ")");
        std::lock_guard lock(clientsLock_);
        list_.push_back(std::move(c));
        // raw stays valid because the unique_ptr stays in list_ until Reap, which joins the thread
        // before freeing it.
        raw->Thread = std::thread([this, raw] { Serve(*raw); });
    }
}

void TGatewayServer::Serve(TClient& c)
{
    // A context only to answer through: it is handed the client's socket.
    std::unique_ptr<modbus_t, TContextDeleter> ctx(modbus_new_tcp("127.0.0.1", 502));
    std::unique_ptr<modbus_mapping_t, TMappingDeleter> map(
        modbus_mapping_new_start_address(0, 0, 0, kMaxReadBits, 0, 0, 0, kMaxReadRegisters));
    std::string why = "closed by the client";
    if (!ctx || !map) {
        why = "out of memory";
    } else {
        modbus_set_socket(ctx.get(), c.Socket);
        uint8_t buf[kMaxFrame];
        size_t have = 0;
        auto lastRequest = Clock::now();
        auto frameStart = Clock::now();
        for (;;) {
            if (stop_.load()) {
                why = "gateway stopping";
                break;
            }
            // The idle time counts only between frames; once part of a frame is buffered, the
            // frame time-out applies instead.
            if (have == 0 && MsSince(lastRequest) >= options_.IdleTimeoutMs) {
                why = "idle for " + std::to_string(options_.IdleTimeoutMs / 1000) + " s";
                break;
            }
            if (have > 0 && MsSince(frameStart) >= options_.FrameTimeoutMs) {
                why = "incomplete frame";
                break;
            }
            // At most 100 ms per wait, so a Stop is noticed quickly even with a longer TickMs.
            const int ready = WaitReadable(c.Socket, std::min(options_.TickMs, 100));
            if (ready < 0) {
                why = "connection error";
                break;
            }
            if (ready == 0)
                continue;
            // Space never runs out: ScanFrame rejects lengths above 254, so an incomplete frame is
            // always shorter than kMaxFrame (260) and at least one byte is free.
            const long n = ReadSome(c.Socket, buf + have, sizeof buf - have);
            if (n <= 0) {
                if (n < 0)
                    why = "connection error";
                break;
            }
            if (have == 0)
                frameStart = Clock::now();
            have += static_cast<size_t>(n);
            bool bad = false, sendFailed = false;
            // One read can carry several pipelined requests; they are answered in order until only
            // part of a frame remains.
            for (;;) {
                const TFrameScan scan = ScanFrame(buf, have);
                if (scan.Status == TFrameStatus::NeedMore)
                    break;
                TRequest req;
                if (scan.Status == TFrameStatus::Malformed || !ParseRequest(buf, scan.Length, req)) {
                    bad = true;
                    break;
                }
                ++requests_;
                const TAnswer a = Answer(req, source_);
                int rc;
                if (a.Exception != 0) {
                    // The exception reply takes the transaction, unit and function from the
                    // request still at the front of buf.
                    rc = modbus_reply_exception(ctx.get(), buf, a.Exception);
                } else if (req.Function == kFnReadDiscreteInputs) {
                    // The start is moved to the requested address, so libmodbus's own range check
                    // passes and it copies from index 0. Example: a read of 10 inputs at 400 takes
                    // tab_input_bits[0..9].
                    map->start_input_bits = req.Address;
                    std::memcpy(map->tab_input_bits, a.Bits.data(), a.Bits.size());
                    rc = modbus_reply(ctx.get(), buf, static_cast<int>(scan.Length), map.get());
                } else {
                    map->start_input_registers = req.Address;
                    std::memcpy(map->tab_input_registers, a.Registers.data(), a.Registers.size() * sizeof(uint16_t));
                    rc = modbus_reply(ctx.get(), buf, static_cast<int>(scan.Length), map.get());
                }
                if (rc < 0) {
                    sendFailed = true;
                    break;
                }
                // Leftover bytes move to the front, and both clocks restart, so the frame time-out
                // for a following partial frame counts from this answer.
                std::memmove(buf, buf + scan.Length, have - scan.Length);
                have -= scan.Length;
                lastRequest = frameStart = Clock::now();
            }
            if (bad) {
                why = "malformed frame";
                break;
            }
            if (sendFailed) {
                why = "answers not read";
                break;
            }
        }
        modbus_set_socket(ctx.get(), -1);
    }
    if (stop_.load())
        why = "gateway stopping";  // the stop's shutdown reads as the client's close
    --clients_;
    Log("client " + c.Peer + " left: " + why);
    c.Done = true;
}

}  // namespace kestrel::gateway
