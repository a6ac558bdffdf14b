// The journal fetch at the fast pace over the scripted device: the same
// frames and rows as at the normal pace, with only the link's gap between
// the frames instead of the waits and the fixed pauses.
#include <gtest/gtest.h>

#include "link/FakeSerialDevice.h"
#include "protocol/Protocol.h"

namespace kestrel {
namespace {

using test::Bytes;

Bytes Record(uint8_t code)
{
    test::Ev e;
    e.Code = code;
    return test::EventFrame(e);
}

TEST(FastJournal, SameFramesAndRowsOnlyTheGapsBetween)
{
    struct Run { std::vector<Bytes> writes; std::vector<uint8_t> codes; uint64_t slept = 0; };
    Run runs[2];
    for (int fast = 0; fast < 2; ++fast) {
        TGlobalState state;
        test::FakeSerialDevice dev;
        TComPort port(dev);
        VirtualClock clock;
        test::RecordingHooks hooks;
        TCbProtocol proto(state, port, clock, hooks);
        ASSERT_EQ(proto.OpenPortForCb(0), 0);
        state.Cb(0)->FastLink = fast;
        dev.Answer(test::Ack());  // reset of the link
        for (uint8_t code : {0xD1, 0xA2, 0xD2})
            dev.Answer(Record(code));
        dev.Answer(test::Ack());  // nothing more
        ASSERT_EQ(proto.ReqFetchJournal(0), 0);
        runs[fast].writes = dev.Writes;
        for (const TEventData& e : state.Cb(0)->Events.Snapshot())
            runs[fast].codes.push_back(e.Code);
        runs[fast].slept = clock.SleptMs();
    }
    EXPECT_EQ(runs[1].writes, runs[0].writes);
    EXPECT_EQ(runs[1].codes, runs[0].codes);
    ASSERT_EQ(runs[0].codes.size(), 3u);
    // Normal: the reset's 40, then per read 5 + 200 + 10. Fast: the answers
    // are there at once, so only the 4 ms gap before each of the four reads.
    EXPECT_EQ(runs[0].slept, 40u + 4u * 215u);
    EXPECT_EQ(runs[1].slept, 4u * FastGapMs(9600));
}

}  // namespace
}  // namespace kestrel
