/*
 * Gives the PC's local time as civil milliseconds, and the default folder for program data, using
 * Windows calls.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "archive/Archive.h"
#include "state/WinText.h"

namespace kestrel {

std::int64_t PcLocalNowMs()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    TEventData e;
    // The year is stored as years since 2000, in the same fields as a block's stamp, so
    // DeviceTimeMs makes PC and block times comparable.
    e.Year = static_cast<uint8_t>(st.wYear - 2000);
    e.Month = static_cast<uint8_t>(st.wMonth);
    e.Day = static_cast<uint8_t>(st.wDay);
    e.Hours = static_cast<uint8_t>(st.wHour);
    e.Minutes = static_cast<uint8_t>(st.wMinute);
    e.Seconds = static_cast<uint8_t>(st.wSecond);
    e.Milliseconds = st.wMilliseconds;
    return DeviceTimeMs(e);
}

std::string DefaultDataDir()
{
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (!base || !*base)
        base = _wgetenv(L"APPDATA");
    std::string utf8;
    // An empty string means no folder could be found.
    if (!base || !Utf8FromWide(base, utf8))
        return {};
    return utf8 + "\\KestrelUtilite";
}

}  // namespace kestrel
