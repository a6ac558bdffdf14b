/*
 * POSIX versions of the PC's local wall clock and the program's data folder.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include "archive/Archive.h"

namespace kestrel {

std::int64_t PcLocalNowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm_gmtoff moves UTC seconds onto the local wall clock; UTC+3 adds 10800 s.
    return (static_cast<std::int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string DefaultDataDir()
{
    std::string base;
    // XDG_DATA_HOME comes first, then HOME/.local/share; an empty variable counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        return {};
    return base + "/KestrelUtilite";
}

}  // namespace kestrel
