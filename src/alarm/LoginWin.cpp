/*
 * Reads the account name with GetUserNameW and converts it to UTF-8; a failed call, an empty name
 * or a failed conversion gives an empty string.
 */
#include <windows.h>

#include "alarm/AlarmTracker.h"

namespace kestrel {

std::string OperatorLogin()
{
    wchar_t name[257];
    DWORD size = sizeof(name) / sizeof(name[0]);
    if (!GetUserNameW(name, &size) || size < 2)
        return {};
    const int wide = static_cast<int>(size - 1);  // without the terminating zero
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, name, wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace kestrel
