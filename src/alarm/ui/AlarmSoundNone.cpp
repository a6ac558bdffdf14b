#include "alarm/ui/AlarmSound.h"

namespace kestrel {

namespace {
// Built without a sound module: the alarm flashes the title.
class TNoAlarmSound final : public IAlarmSound {
public:
    bool Available() const override { return false; }
    void Start() override {}
    void Stop() override {}
};
}  // namespace

std::unique_ptr<IAlarmSound> MakeOsAlarmSound() { return std::make_unique<TNoAlarmSound>(); }

}  // namespace kestrel
