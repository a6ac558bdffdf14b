#pragma once
// The alarm's sound, one player per OS: Qt Multimedia on Linux, the Win32
// player on Windows (the Windows Qt has no multimedia module), none where
// neither is there. Without a device the alarm flashes the window's title.
#include <memory>

namespace kestrel {

class IAlarmSound {
public:
    virtual ~IAlarmSound() = default;
    // The PC has somewhere to play it now.
    virtual bool Available() const = 0;
    // The tone in a loop until Stop(); a second Start() changes nothing.
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

std::unique_ptr<IAlarmSound> MakeOsAlarmSound();

}  // namespace kestrel
