#include <windows.h>
#include <mmsystem.h>

#include "alarm/AlarmTracker.h"
#include "alarm/ui/AlarmSound.h"

namespace kestrel {

namespace {
// PlaySound loops a WAV from memory by itself; the bytes live as long as
// the player, which stops it first.
class TWinAlarmSound final : public IAlarmSound {
public:
    TWinAlarmSound() : wav_(AlarmToneWav()) {}
    ~TWinAlarmSound() override { Stop(); }
    bool Available() const override { return waveOutGetNumDevs() > 0; }
    void Start() override
    {
        if (playing_)
            return;
        playing_ = PlaySoundW(reinterpret_cast<LPCWSTR>(wav_.data()), nullptr,
                              SND_MEMORY | SND_ASYNC | SND_LOOP | SND_NODEFAULT) != FALSE;
    }
    void Stop() override
    {
        if (!playing_)
            return;
        PlaySoundW(nullptr, nullptr, 0);
        playing_ = false;
    }

private:
    std::vector<std::uint8_t> wav_;
    bool playing_ = false;
};
}  // namespace

std::unique_ptr<IAlarmSound> MakeOsAlarmSound() { return std::make_unique<TWinAlarmSound>(); }

}  // namespace kestrel
