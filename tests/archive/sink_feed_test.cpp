// What the protocol hands the archive's sink: every polled and journal
// event once, with fresh set only for events polled after a cycle that
// emptied the block's queue (a backlog, a cycle cut at 255 events or a
// failed one say nothing of the block's clock), and every clock read.
#include <gtest/gtest.h>

#include <vector>

#include "SimBus.h"
#include "link/ComPort.h"
#include "protocol/Protocol.h"
#include "state/Clock.h"
#include "state/EventSink.h"
#include "state/Model.h"
#include "state/UiHooks.h"

using namespace kestrel;

namespace {

struct Seen {
    uint8_t code;
    bool polled, fresh;
};

struct RecordingSink final : IEventSink {
    std::vector<Seen> events;
    std::vector<TEventData> clocks;
    void OnEvent(TGlobalState&, int32_t, const TEventData& e, bool polled, bool fresh) override
    {
        events.push_back({e.Code, polled, fresh});
    }
    void OnClockRead(TGlobalState&, int32_t, const TEventData& c) override { clocks.push_back(c); }
};

struct Bench {
    VirtualClock clock;
    sim::SimBus bus{clock};
    sim::TSimCb& block;
    TGlobalState state;
    IUiHooks hooks;
    TComPort port{bus};
    TCbProtocol protocol{state, port, clock, hooks};
    RecordingSink sink;

    static sim::TSimCbOptions Options()
    {
        sim::TSimCbOptions o;
        o.Address = 1;
        o.ClockStartMs2000 = (9511 * 86'400LL + 9 * 3600) * 1000;  // 2026-01-15 09:00
        return o;
    }
    Bench() : block(bus.Attach(1, Options()))
    {
        state.EnsureAllocated(1);
        state.CbCount = 1;
        state.Cb(0)->Address = 1;
        state.Cb(0)->PortNumber = 1;
        state.EventSink = &sink;
        protocol.OpenPortForCb(0);
    }
    void Raise(int n, uint8_t code = 0xD1)
    {
        for (int i = 0; i < n; ++i)
            block.RaiseEvent(sim::TSimEvent{code, 0, 0, 0, 0});
    }
    // The fresh flags of the events of one cycle.
    std::vector<bool> Cycle()
    {
        sink.events.clear();
        protocol.ReqEventCycle(0);
        std::vector<bool> out;
        for (const Seen& s : sink.events) {
            EXPECT_TRUE(s.polled);
            out.push_back(s.fresh);
        }
        return out;
    }
};

}  // namespace

TEST(SinkFeed, FreshOnlyAfterACycleThatEmptiedTheQueue)
{
    Bench b;
    b.Raise(2);
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{false, false}));  // waiting since before the start
    b.Raise(1);
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{true}));
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{}));
    // A flood: the cycle stops at 255 with more waiting; what follows it is a backlog.
    b.Raise(kMaxEventsPerCycle + 3);
    const auto flood = b.Cycle();
    ASSERT_EQ(flood.size(), static_cast<size_t>(kMaxEventsPerCycle));
    EXPECT_TRUE(flood.front());
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{false, false, false}));
    b.Raise(1);
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{true}));
    // The link gone for a cycle: the next one starts over.
    b.block.SetSilent(true);
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{}));
    b.block.SetSilent(false);
    b.Raise(1);
    EXPECT_EQ(b.Cycle(), (std::vector<bool>{false}));
}

TEST(SinkFeed, JournalRecordsAndClockReads)
{
    Bench b;
    b.block.AddJournalRecord(sim::TSimEvent{0xD1, 0, 0, 0, 1000});
    b.block.AddJournalRecord(sim::TSimEvent{0xD0, 0, 0, 0, 2000});
    b.protocol.ReqFetchJournal(0);
    ASSERT_GE(b.sink.events.size(), 2u);
    for (const Seen& s : b.sink.events) {
        EXPECT_FALSE(s.polled);
        EXPECT_FALSE(s.fresh);
    }
    ASSERT_EQ(b.protocol.ReqReadClock(0, true), 0);
    ASSERT_EQ(b.sink.clocks.size(), 1u);
    const TEventData& c = b.sink.clocks[0];
    EXPECT_EQ(c.Year, 26);
    EXPECT_EQ(c.Month, 1);
    EXPECT_EQ(c.Day, 15);
    EXPECT_EQ(c.Hours, 9);
}
