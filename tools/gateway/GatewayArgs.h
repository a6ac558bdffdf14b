#pragma once
// kestrel-gateway's command line.
#include <map>
#include <string>
#include <vector>

#include "gateway/GatewayServer.h"

namespace kestrel::gateway {

struct TGatewayArgs {
    bool Help = false;
    std::string CfgFile;                 // empty: the settings store's path
    std::map<int, std::string> Ports;    // COMn -> device, over the settings store's mapping
    TServerOptions Server;
};

// false with the reason in `error`.
bool ParseGatewayArgs(const std::vector<std::string>& args, TGatewayArgs& out, std::string& error);
const char* GatewayUsage();

}  // namespace kestrel::gateway
