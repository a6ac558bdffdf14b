// kestrel-gateway: the acquisition thread over the installation of a
// configuration file, its alarms and events served over Modbus TCP.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GatewayArgs.h"
#include "gateway/GatewayModel.h"
#include "gateway/GatewayServer.h"
#include "link/ComPort.h"
#include "link/SerialDeviceOs.h"
#include "monitor/GetDataThread.h"
#include "monitor/ProtocolAcqLink.h"
#include "protocol/Protocol.h"
#include "state/Clock.h"
#include "state/ConfigFile.h"
#include "state/SettingsStore.h"

namespace {

using namespace kestrel;

// Set from the signal handler and polled by main's wait loop.
std::atomic<bool> gStop{false};

extern "C" void OnSignal(int) { gStop = true; }

// Every status line goes to standard error, flushed each time. It is also handed to the server as
// its message sink.
void Say(const std::string& line)
{
    std::fprintf(stderr, "kestrel-gateway: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

// Resolves and reads the configuration, then builds the chain serial device, protocol, acquisition
// thread over the shared state, and the model and server over the same state. It waits for a
// signal and then stops the server before the acquisition.
int main(int argc, char** argv)
{
    gateway::TGatewayArgs o;
    std::string error;
    if (!gateway::ParseGatewayArgs(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "kestrel-gateway: %s\n%s", error.c_str(), gateway::GatewayUsage());
        return 2;
    }
    if (o.Help) {
        std::fputs(gateway::GatewayUsage(), stdout);
        return 0;
    }

    std::unique_ptr<ISettingsStore> store = MakeUserSettingsStore();
    TGlobalState state;
    if (o.CfgFile.empty()) {
        // Fails with exit 1 when the store gives a nonzero result or an empty path.
        if (store->ReadRegPath(kRegKeyCfg, o.CfgFile) != 0 || o.CfgFile.empty()) {
            Say("no configuration file: give --cfg FILE (the settings store names none)");
            return 1;
        }
    }
    state.CfgFilePath = o.CfgFile;
    const int rc = ReadConfigFile(state);
    if (rc != 0) {
        Say("cannot read the configuration file " + o.CfgFile + " (" + std::to_string(rc) + ")");
        return 1;
    }

    const PortPathResolver fromStore = MakeSettingsPortResolver(*store);
    const auto ports = o.Ports;
    // A COMn given with --port wins. Any other port number goes to the settings store's resolver.
    std::unique_ptr<ISerialDevice> device = MakeOsSerialDevice([ports, fromStore](int32_t n) {
        const auto it = ports.find(n);
        return it != ports.end() ? it->second : fromStore(n);
    });
    TComPort port(*device);
    IUiHooks hooks;
    TCbProtocol protocol(state, port, SystemClock::Instance(), hooks);
    TProtocolAcqLink link(protocol);
    TGetDataThread thread(state, link, SystemClock::Instance(), hooks);

    gateway::TGatewayModel model(state);
    gateway::TGatewayServer server(model, o.Server, Say, [&model] { model.Pull(); });
    // Started before the signal handlers and the acquisition thread, so a listen failure exits 1
    // before any port is opened.
    if (!server.Start(error)) {
        Say(error);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    thread.Start();
    // Read once. Blocks are not re-counted while serving.
    const int32_t blocks = state.CbCount.load();
    Say("serving " + std::to_string(blocks) + " block(s) of " + o.CfgFile + " on " + o.Server.Host + ":" +
        std::to_string(server.BoundPort()) + " (read only, at most " + std::to_string(o.Server.MaxClients) +
        " clients, idle time-out " + std::to_string(o.Server.IdleTimeoutMs / 1000) + " s)");

    // One flag per block, starting at not lost, so a block already lost is reported at the first
    // check.
    std::vector<uint8_t> lost(static_cast<size_t>(blocks), 0);
    while (!gStop.load()) {
        // Checked every 50 ms, so a loss and a recovery inside one interval go unreported.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int32_t i = 0; i < blocks; ++i) {
            const TCbData* cb = state.Cb(i);
            const uint8_t now = cb ? cb->LinkLost.load() : 0;
            if (now != lost[static_cast<size_t>(i)]) {
                lost[static_cast<size_t>(i)] = now;
                Say("block " + std::to_string(i + 1) + " (address " + std::to_string(cb->Address.load()) + "): link " +
                    (now ? "lost" : "back"));
            }
        }
    }
    Say("stopping");
    server.Stop();
    // A visit under way is finished first; one that would hold the exit
    // past the promised two seconds (a journal fetch on a dying link) is
    // left to the system, which closes the port.
    auto stopped = std::async(std::launch::async, [&thread] { thread.Stop(); });
    if (stopped.wait_for(std::chrono::milliseconds(1500)) != std::future_status::ready) {
        Say("stopped (the acquisition was inside a visit)");
        // _Exit ends the process without running destructors, so the acquisition thread and its
        // objects are never torn down.
        std::_Exit(0);
    }
    Say("stopped");
    return 0;
}
