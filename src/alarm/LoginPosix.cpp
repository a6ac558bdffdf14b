#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "alarm/AlarmTracker.h"

namespace kestrel {

std::string OperatorLogin()
{
    // The account the program runs as; the environment only where the
    // user database does not know it (a container without an entry).
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    if (const char* name = std::getenv("LOGNAME"); name && *name)
        return name;
    return {};
}

}  // namespace kestrel
