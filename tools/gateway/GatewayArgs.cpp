/*
 * Turns kestrel-gateway's arguments into a TGatewayArgs, reading them left to right, with each
 * option that takes a value consuming the next argument. The first bad option ends the parse with
 * its reason in `error`, and nothing after it is read. A repeated option overwrites the earlier
 * value, while --port entries for different ports add up. --help only sets the flag, so the
 * arguments after it are still checked.
 */
#include "GatewayArgs.h"

#include <cstdlib>

namespace kestrel::gateway {

namespace {
// Takes only 1 to 9 decimal digits, so atoi cannot overflow an int (at most 999999999), and signs,
// spaces and an empty value are refused before the range check; "0300" gives 300.
bool Number(const std::string& s, int lo, int hi, int& out)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atoi(s.c_str());
    return out >= lo && out <= hi;
}
}  // namespace

const char* GatewayUsage()
{
    return "usage: kestrel-gateway [--cfg FILE] [--listen ADDRESS:PORT] [--max-clients N]\n"
           "                       [--idle-timeout S] [--port COMn=DEVICE ...]\n"
           "Serves the installation's alarms and events over Modbus TCP (read only).\n"
           "  --cfg FILE            configuration file (default: the settings store's path)\n"
           "  --listen ADDRESS:PORT where to listen (default 127.0.0.1:1502)\n"
           "  --max-clients N       connections at once, 1..256 (default 16)\n"
           "  --idle-timeout S      a client without a request for S seconds is dropped (default 60)\n"
           "  --port COMn=DEVICE    serial device of port COMn (default: the settings store's mapping)\n";
}

bool ParseGatewayArgs(const std::vector<std::string>& args, TGatewayArgs& out, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option given as the last argument has no value, so it falls through to the
        // unknown-option error below.
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            out.Help = true;
        } else if (a == "--cfg" && hasValue) {
            out.CfgFile = args[++i];
        } else if (a == "--listen" && hasValue) {
            if (!ParseListen(args[++i], out.Server)) {
                error = "--listen needs ADDRESS:PORT, e.g. 127.0.0.1:1502";
                return false;
            }
        } else if (a == "--max-clients" && hasValue) {
            if (!Number(args[++i], 1, 256, out.Server.MaxClients)) {
                error = "--max-clients needs a number 1..256";
                return false;
            }
        } else if (a == "--idle-timeout" && hasValue) {
            int s = 0;
            if (!Number(args[++i], 1, 86400, s)) {
                error = "--idle-timeout needs seconds 1..86400";
                return false;
            }
            // 86400 s gives 86400000 ms, which still fits an int.
            out.Server.IdleTimeoutMs = s * 1000;
        } else if (a == "--port" && hasValue) {
            const std::string v = args[++i];
            const size_t eq = v.find('=');
            int n = 0;
            // "COM3=/dev/ttyS2" gives eq 4, number "3" and device "/dev/ttyS2". "COM=x" fails on
            // the empty number and "COM1=" on the empty device. The "COM" test runs first, and
            // since "COM" holds no '=', eq is at least 3 when substr runs.
            if (eq == std::string::npos || v.compare(0, 3, "COM") != 0 || !Number(v.substr(3, eq - 3), 1, 255, n) ||
                eq + 1 >= v.size()) {
                error = "--port needs COMn=DEVICE, e.g. COM1=/dev/ttyUSB0";
                return false;
            }
            // The same COMn given twice keeps the later device.
            out.Ports[n] = v.substr(eq + 1);
        } else {
            error = "unknown option or missing value: " + a;
            return false;
        }
    }
    return true;
}

}  // namespace kestrel::gateway
