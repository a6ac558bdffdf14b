/*
 * Keeps a block's clock offset (block minus PC) from clock reads, which measure it, and from fresh
 * events, which only bound it from below.
 */
#include "archive/ClockOffsets.h"

namespace kestrel {

bool TClockOffsets::OnClockRead(TClockOffset& o, std::int64_t blockMs, std::int64_t pcMs)
{
    const TClockOffset before = o;
    // A clock read always replaces what is held and marks it as measured.
    o = {true, true, blockMs - pcMs, pcMs};
    return !before.Known || before.OffsetMs != o.OffsetMs;
}

bool TClockOffsets::OnFreshEvent(TClockOffset& o, std::int64_t blockMs, std::int64_t pcMs)
{
    const std::int64_t bound = blockMs - pcMs;
    // Only offsets that came from events go stale. A measured one is never aged out.
    const bool stale = !o.FromClockRead && pcMs - o.AtPcMs > kEventStaleMs;
    // A read of the clock stays until an event proves the clock ahead of it.
    if (o.Known && bound <= o.OffsetMs && !stale) {
        // An event that agrees exactly with an event-derived offset restarts its stale timer
        // without changing it.
        if (!o.FromClockRead && bound == o.OffsetMs)
            o.AtPcMs = pcMs;
        return false;
    }
    const bool changed = !o.Known || o.OffsetMs != bound;
    o = {true, false, bound, pcMs};
    return changed;
}

bool TClockOffsets::Drifted(const TClockOffset& o, std::int64_t limitMs)
{
    // The limit applies in both directions: with 10000, offsets of 10000 and -10000 pass, and
    // 10001 counts as drift.
    return o.Known && (o.OffsetMs > limitMs || o.OffsetMs < -limitMs);
}

}  // namespace kestrel
