#pragma once
// Where the acquisition hands every event it receives and every clock it
// reads, besides the block's own list. The receiver must return at once: it
// runs on the thread that talks to the bus, which never waits on a disk.
#include <cstdint>

#include "state/Events.h"

namespace kestrel {

class TGlobalState;

class IEventSink {
public:
    virtual ~IEventSink() = default;
    // An event of block `cb` (an index into the model): polled or read back
    // from the block's journal (possibly again). Fresh: polled in a cycle
    // after one that emptied the block's queue, so it happened within one
    // cycle of its receipt (not a backlog from before the start or a loss
    // of the link).
    virtual void OnEvent(TGlobalState& state, int32_t cb, const TEventData& e, bool polled, bool fresh) = 0;
    // The block's clock was read; only the date and time fields of `clock`
    // are set (milliseconds 0).
    virtual void OnClockRead(TGlobalState& state, int32_t cb, const TEventData& clock) = 0;
};

}  // namespace kestrel
