#pragma once
// A block's clock against the PC's, kept from clock reads and fresh events.
// A clock read measures the offset; a polled event only bounds it from below
// (it happened before it was received), so it replaces a held offset when it
// says the clock is further ahead, when nothing is held, or when what is held
// came from events and is older than kEventStaleMs.
#include <cstdint>

namespace kestrel {

struct TClockOffset {
    bool Known = false;
    bool FromClockRead = false;
    std::int64_t OffsetMs = 0;  // block minus PC
    std::int64_t AtPcMs = 0;
};

class TClockOffsets {
public:
    static constexpr std::int64_t kEventStaleMs = 10 * 60 * 1000;
    static constexpr std::int64_t kDefaultDriftLimitMs = 10'000;

    // true when the offset changed.
    static bool OnClockRead(TClockOffset& o, std::int64_t blockMs, std::int64_t pcMs);
    static bool OnFreshEvent(TClockOffset& o, std::int64_t blockMs, std::int64_t pcMs);
    static bool Drifted(const TClockOffset& o, std::int64_t limitMs);
};

}  // namespace kestrel
