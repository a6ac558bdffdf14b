// A whole journal fetched from kestrel-cbsim at the normal and at the fast
// pace: the same rows either way, and a block that needs a longer gap than
// the fast pace keeps ends up at the normal pace with the rows still whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "link/ComPort.h"
#include "link/SerialDeviceOs.h"
#include "protocol/Protocol.h"
#include "sim/AnsweredDevice.h"
#include "sim/SimProcess.h"
#include "state/UiHooks.h"

namespace kestrel::sim::test {
namespace {

struct TFetch {
    int Result = 1;
    std::vector<std::string> Rows;  // code and text: the times follow the simulator's clock
    int FallenBack = -1;
    uint32_t Timeouts = 0;
};

// answered: each write waits for the simulator's whole answer (a busy host
// cannot make an answer late); without it the line runs in real time, as
// the gap a block needs is a matter of real time.
TFetch FetchJournal(bool fast, int records, int32_t baud, uint32_t minGapMs, bool answered)
{
    TFetch f;
    TTempDir dir;
    const auto scenario = dir.Path() / "s.txt";
    std::ofstream(scenario) << "journal " << records << "\n";
    TChildProcess proc;
    std::string pty;
    std::vector<std::string> args{KESTREL_CBSIM, "--scenario", scenario.string(), "--baud", std::to_string(baud),
                                        "--min-gap", std::to_string(minGapMs)};
    if (answered)
        args.push_back("--trace");
    if (!proc.Start(args, {"XDG_CONFIG_HOME=" + dir.Path().string()}) || !proc.ReadLine(pty)) {
        ADD_FAILURE() << proc.Output();
        return f;
    }
    auto device = MakeOsSerialDevice([pty](int32_t) { return pty; });
    TAnsweredDevice waiting(*device, proc);
    TGlobalState state;
    TComPort port(answered ? static_cast<ISerialDevice&>(waiting) : *device);
    IUiHooks hooks;
    TCbProtocol proto(state, port, SystemClock::Instance(), hooks);
    TCbData& rec = *state.Cb(0);
    rec.Baud = static_cast<uint32_t>(baud);
    rec.Parity = 0;
    rec.FastLink = fast ? 1 : 0;
    EXPECT_EQ(proto.OpenPortForCb(0), 0) << pty;
    f.Result = proto.ReqFetchJournal(0);
    proto.ClosePortForCb(0);
    for (const TEventData& e : rec.Events.Snapshot())
        f.Rows.push_back(EventCodeText(e.Code) + " " + EventListText(e));
    f.FallenBack = rec.FastFallenBack.load();
    f.Timeouts = rec.Timeouts.load();
    return f;
}

TEST(FastLinkPty, JournalRowsAreTheSameAtBothPaces)
{
    const TFetch normal = FetchJournal(false, 100, 115200, 0, true);
    const TFetch fast = FetchJournal(true, 100, 115200, 0, true);
    EXPECT_EQ(normal.Result, 0);
    EXPECT_EQ(fast.Result, 0);
    ASSERT_EQ(normal.Rows.size(), 100u);
    EXPECT_EQ(fast.Rows, normal.Rows);
    EXPECT_EQ(fast.FallenBack, 0);
    EXPECT_EQ(fast.Timeouts, 0u);
}

TEST(FastLinkPty, BlockNeedingALongerGapFallsBackAndTheRowsStayWhole)
{
    // At 38400 bit/s the normal pace leaves the line idle some 35 ms after
    // each answer, the fast one 2 ms.
    const TFetch normal = FetchJournal(false, 60, 38400, 15, false);
    const TFetch fast = FetchJournal(true, 60, 38400, 15, false);
    EXPECT_EQ(normal.Result, 0);
    EXPECT_EQ(fast.Result, 0);
    EXPECT_EQ(fast.FallenBack, 1);
    EXPECT_GE(fast.Timeouts, static_cast<uint32_t>(kFastRescueLimit));
    ASSERT_EQ(normal.Rows.size(), 60u);
    EXPECT_EQ(fast.Rows, normal.Rows);
}

}  // namespace
}  // namespace kestrel::sim::test
