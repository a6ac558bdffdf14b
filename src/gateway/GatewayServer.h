#pragma once
// The Modbus TCP server of the gateway: libmodbus listens and accepts, and
// sends every answer (modbus_reply against a mapping filled for the one
// request, modbus_reply_exception for a refusal). Each client has its own
// thread and its own bounded buffer; a client that is silent too long, sends
// a frame that is not Modbus TCP, or does not read its answers is dropped,
// and no client waits for another. Clients beyond the limit are closed at
// once. The map's values come from the source (TGatewayModel).
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/ModbusMap.h"

struct _modbus;  // libmodbus's modbus_t

namespace kestrel::gateway {

struct TServerOptions {
    std::string Host = "127.0.0.1";
    std::string Port = "1502";  // "0": any free port (BoundPort tells which)
    int MaxClients = 16;
    int IdleTimeoutMs = 60000;  // no request for this long: the client is dropped
    int FrameTimeoutMs = 1000;  // a frame begun must be whole by then
    int SendTimeoutMs = 1000;   // an answer that cannot be sent by then: dropped
    int TickMs = 100;           // the acceptor's look at the stop flag and the tick
};

// "ADDRESS:PORT" (an IPv6 address in brackets) into the options; false
// when it is not of that form.
bool ParseListen(const std::string& text, TServerOptions& o);

class TGatewayServer {
public:
    using TLog = std::function<void(const std::string&)>;
    // `tick` runs on the acceptor's thread every TickMs (the model's Pull).
    TGatewayServer(IMapSource& source, TServerOptions options, TLog log, std::function<void()> tick = {});
    ~TGatewayServer();
    TGatewayServer(const TGatewayServer&) = delete;
    TGatewayServer& operator=(const TGatewayServer&) = delete;

    // Listens; false with the reason when the address cannot be had.
    bool Start(std::string& error);
    // Every client closed, every thread joined; within TickMs + SendTimeoutMs.
    void Stop();

    bool Running() const { return running_.load(); }
    int BoundPort() const { return boundPort_.load(); }
    int Clients() const { return clients_.load(); }
    uint64_t Accepted() const { return accepted_.load(); }
    uint64_t Refused() const { return refused_.load(); }
    uint64_t Requests() const { return requests_.load(); }
    const TServerOptions& Options() const { return options_; }

private:
    struct TClient {
        int Socket = -1;
        std::string Peer;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    void AcceptLoop();
    void Serve(TClient& c);
    // Joins and closes the clients whose thread ended (all with `all`).
    void Reap(bool all);
    void Log(const std::string& line);

    IMapSource& source_;
    const TServerOptions options_;
    TLog log_;
    std::function<void()> tick_;
    _modbus* ctx_ = nullptr;  // of the listening socket
    int listen_ = -1;
    std::thread acceptor_;
    std::mutex clientsLock_;
    std::list<std::unique_ptr<TClient>> list_;
    std::mutex logLock_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> boundPort_{-1};
    std::atomic<int> clients_{0};
    std::atomic<uint64_t> accepted_{0}, refused_{0}, requests_{0};
};

}  // namespace kestrel::gateway
