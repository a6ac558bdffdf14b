// The fast pace of the exchange over a device whose answers come byte by
// byte on a virtual clock: what is judged, and how long the link waits.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "link/ComPort.h"
#include "link/FakeSerialDevice.h"
#include "link/Link.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::RecordingHooks;

// Each write takes the next answer (or `Repeat`); its bytes arrive one per
// `CharMs` from `Delay` ms after the write. A frame written sooner than
// `MinGapMs` after the last answer's last byte is not heard.
class TimedDevice final : public ISerialDevice {
public:
    struct Answer { uint32_t Delay = 0; Bytes B; };
    explicit TimedDevice(VirtualClock& c) : clock_(c) {}
    std::deque<Answer> Script;
    std::optional<Answer> Repeat;
    uint32_t CharMs = 1;
    uint32_t MinGapMs = 0;
    int Ignored = 0;
    std::vector<uint64_t> WriteAt;

    uint32_t Open(int32_t) override { open_ = true; return 0; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    uint32_t ApplyLineSettings(const LineSettings&) override { return 0; }
    void ApplyTimeouts(const PortTimeouts&) override {}
    bool Read(uint8_t* buf, size_t n, size_t& got, uint32_t& err) override
    {
        got = 0;
        err = 0;
        while (got < n && !rx_.empty() && rx_.front().first <= clock_.NowMs()) {
            buf[got++] = rx_.front().second;
            rx_.pop_front();
        }
        return true;
    }
    bool Write(const uint8_t*, size_t, uint32_t& err) override
    {
        err = 0;
        const uint64_t now = clock_.NowMs();
        WriteAt.push_back(now);
        if (MinGapMs && answered_ && now < lastByteAt_ + MinGapMs) {
            ++Ignored;
            return true;
        }
        std::optional<Answer> a;
        if (!Script.empty()) {
            a = Script.front();
            Script.pop_front();
        } else {
            a = Repeat;
        }
        if (!a)
            return true;
        uint64_t t = now + a->Delay;
        for (uint8_t b : a->B) {
            t += CharMs;
            rx_.emplace_back(t, b);
        }
        if (!a->B.empty()) {
            answered_ = true;
            lastByteAt_ = t;
        }
        return true;
    }

private:
    VirtualClock& clock_;
    bool open_ = false;
    bool answered_ = false;
    uint64_t lastByteAt_ = 0;
    std::deque<std::pair<uint64_t, uint8_t>> rx_;
};

struct FastRig {
    VirtualClock clock;
    TGlobalState state;
    TimedDevice dev{clock};
    TComPort port{dev};
    RecordingHooks hooks;
    TLink link{state, port, clock, hooks};
    explicit FastRig(bool fast)
    {
        state.Cb(0)->FastLink = fast ? 1 : 0;
        state.ConsoleOpen = 1;
        EXPECT_EQ(link.OpenPortForCb(0), 0);  // 9600 bit/s
    }
    TCbData& cb() { return *state.Cb(0); }
    // How long one exchange took on the virtual clock.
    int Run(const TExchangePlan& p, uint64_t& took)
    {
        const uint64_t t0 = clock.NowMs();
        const int r = link.Exchange(0, p);
        took = clock.NowMs() - t0;
        return r;
    }
};

// The journal-record read: a long frame or 0xE5, wait basis 25 (200 ms at 9600).
TExchangePlan JournalPlan()
{
    TExchangePlan p;
    p.Frame = TLink::LongFrame(0x7B, 0x01, 0x02);
    p.WaitBasis = 25;
    p.Profile = TProfile::DataOrNothing;
    p.Kind = TDataOrNothingKind::Journal;
    p.BadText = "Ошибка контрольной суммы";
    return p;
}

TExchangePlan ResetLinkPlan()
{
    TExchangePlan p;
    p.Frame = TLink::ShortFrame(0x40, 0x01);
    p.WaitBasis = 5;
    p.Profile = TProfile::Acknowledge;
    p.ReadLength = 5;
    p.BadText = "Первый принятый байт не равен 0xE5.";
    return p;
}

TExchangePlan LinkStatusPlan()
{
    TExchangePlan p = ResetLinkPlan();
    p.Frame = TLink::ShortFrame(0x49, 0x01);
    p.Profile = TProfile::LinkStatus;
    p.BadText = "Ошибка контрольной суммы.";
    return p;
}

TExchangePlan DataPlan()
{
    TExchangePlan p = JournalPlan();
    p.Profile = TProfile::Data;
    p.MinData = 8;
    return p;
}

const Bytes kRecord = TLink::LongFrame(0x08, 0x01, 0x00, Bytes{0xD1, 0, 0xFF, 1, 2, 3, 4, 5, 0, 1, 1, 0x14});

TEST(FastLink, FrameLengthFromTheHeader)
{
    struct Case { Bytes b; size_t len; };
    const Case cases[] = {
        {{}, 0},
        {{0xE5}, 1},
        {{0x10}, 5},
        {{0x68}, 0},
        {{0x68, 0x0F, 0x0F}, 0},
        {{0x68, 0x0F, 0x0F, 0x68}, 21},
        {{0x68, 0x42, 0x42, 0x68}, 72},              // L = 66, the most the buffer takes
        {{0x68, 0x43, 0x43, 0x68}, kFrameLengthUnknown},
        {{0x68, 0x0F, 0x0E, 0x68}, kFrameLengthUnknown},
        {{0x68, 0x0F, 0x0F, 0x16}, kFrameLengthUnknown},
        {{0x16}, kFrameLengthUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerFrameLength(c.b), c.len) << TLink::HexBytes(c.b);
    EXPECT_EQ(FastGapMs(9600), 4u);
    EXPECT_EQ(FastGapMs(19200), 2u);
    EXPECT_EQ(FastGapMs(115200), 2u);
    EXPECT_EQ(FastGapMs(1200), 28u);
}

// Same result and the same traffic log at both paces; the fast one ends
// when the last byte is in.
TEST(FastLink, WholeAnswerEndsTheWaitEarlyWithTheSameJudgement)
{
    struct Case { const char* name; TExchangePlan plan; Bytes answer; int result; uint64_t fastMs; uint64_t normalMs; };
    const Bytes status{0x10, 0x0B, 0x01, 0x0C, 0x16};
    Bytes badSum = kRecord;
    badSum[badSum.size() - 2] ^= 0xFF;
    const Case cases[] = {
        {"record", JournalPlan(), kRecord, 1, 5 + 21, 200},
        {"nothing to send", JournalPlan(), {0xE5}, 0, 5 + 1, 200},
        {"bad check sum", JournalPlan(), badSum, -5, 5 + 21, 200},
        {"acknowledge", ResetLinkPlan(), {0xE5}, 0, 5 + 1, 40},
        {"link status", LinkStatusPlan(), status, 0, 5 + 5, 40},
        {"data", DataPlan(), kRecord, 1, 5 + 21, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logs[2];
        for (int fast = 0; fast < 2; ++fast) {
            FastRig rig(fast == 1);
            rig.dev.Script.push_back({5, c.answer});
            uint64_t took = 0;
            EXPECT_EQ(rig.Run(c.plan, took), c.result);
            EXPECT_EQ(took, fast ? c.fastMs : c.normalMs);
            logs[fast] = rig.hooks.Lines;
        }
        EXPECT_EQ(logs[0], logs[1]);
    }
}

TEST(FastLink, PartialAnswerAtTheWaitIsJudgedAsAtTheNormalPace)
{
    std::vector<std::string> logs[2];
    for (int fast = 0; fast < 2; ++fast) {
        FastRig rig(fast == 1);
        rig.dev.Script.push_back({190, kRecord});  // 10 of 21 bytes by 200 ms
        uint64_t took = 0;
        EXPECT_EQ(rig.Run(JournalPlan(), took), -5);
        EXPECT_EQ(took, 200u);
        EXPECT_EQ(rig.cb().Timeouts.load(), 1u);
        EXPECT_EQ(rig.cb().FailCount.load(), 1);
        logs[fast] = rig.hooks.Lines;
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(FastLink, LateAnswerIsNoAnswerAfterTheWholeWaitAndNoLonger)
{
    for (int fast = 0; fast < 2; ++fast) {
        FastRig rig(fast == 1);
        rig.dev.Script.push_back({250, kRecord});
        uint64_t took = 0;
        EXPECT_EQ(rig.Run(JournalPlan(), took), -6);
        EXPECT_EQ(took, 200u);
        ASSERT_FALSE(rig.hooks.Lines.empty());
        EXPECT_EQ(rig.hooks.Lines.back(), "Нет ответа от центрального блока (ЦБ)");
        // The late bytes wait in the driver for the next answer, at both paces.
        rig.clock.Advance(100);
        EXPECT_EQ(rig.link.Exchange(0, ResetLinkPlan()), -5);
    }
}

// Garbage behind a whole answer is not taken into it: the next exchange
// finds it first, as at the normal pace.
TEST(FastLink, GarbageAfterTheAnswerStaysForTheNextExchange)
{
    Bytes withGarbage = kRecord;
    withGarbage.insert(withGarbage.end(), {0x33, 0x44});
    std::vector<int> results[2];
    for (int fast = 0; fast < 2; ++fast) {
        FastRig rig(fast == 1);
        rig.dev.Script.push_back({5, withGarbage});
        rig.dev.Script.push_back({5, {0xE5}});
        rig.dev.Script.push_back({5, {0xE5}});
        results[fast].push_back(rig.link.Exchange(0, JournalPlan()));
        results[fast].push_back(rig.link.Exchange(0, ResetLinkPlan()));
        results[fast].push_back(rig.link.Exchange(0, ResetLinkPlan()));
    }
    EXPECT_EQ(results[0], (std::vector<int>{1, -5, 0}));
    EXPECT_EQ(results[1], results[0]);
}

TEST(FastLink, KeepsTheGapBeforeTheNextRequest)
{
    FastRig rig(true);
    rig.dev.Script.push_back({5, {0xE5}});
    rig.dev.Script.push_back({5, {0xE5}});
    ASSERT_EQ(rig.link.Exchange(0, ResetLinkPlan()), 0);
    const uint64_t answered = rig.clock.NowMs();
    ASSERT_EQ(rig.link.Exchange(0, ResetLinkPlan()), 0);
    ASSERT_EQ(rig.dev.WriteAt.size(), 2u);
    EXPECT_EQ(rig.dev.WriteAt[1] - answered, FastGapMs(9600));
}

// A caller that retries every failure, as the composite sequences do.
int Fetch(FastRig& rig, int records)
{
    int failures = 0;
    for (int i = 0; i < records; ++i) {
        int tries = 0;
        while (rig.link.Exchange(0, JournalPlan()) < 0) {
            ++failures;
            if (++tries > 5)
                return -1;
        }
    }
    return failures;
}

TEST(FastLink, BlockNeedingALongerGapFallsBackToTheNormalPaceOnce)
{
    FastRig rig(true);
    rig.dev.Repeat = TimedDevice::Answer{5, kRecord};
    rig.dev.MinGapMs = 20;  // more than the fast gap of 4 ms
    EXPECT_EQ(Fetch(rig, 40), kFastRescueLimit);
    EXPECT_EQ(rig.cb().FastFallenBack.load(), 1);
    EXPECT_EQ(rig.dev.Ignored, kFastRescueLimit);
    int said = 0;
    for (const std::string& l : rig.hooks.Lines)
        said += l.find("Быстрый обмен выключен") == 0;
    EXPECT_EQ(said, 1);
    // From then on the normal pace: the whole wait every time.
    uint64_t took = 0;
    EXPECT_EQ(rig.Run(JournalPlan(), took), 1);
    EXPECT_EQ(took, 200u);
}

TEST(FastLink, HealthyBlockAndRareFailuresKeepTheFastPace)
{
    FastRig rig(true);
    rig.dev.Repeat = TimedDevice::Answer{5, kRecord};
    // One lost answer every 20 records, each answered by the retry.
    for (int round = 0; round < 10; ++round) {
        rig.dev.Script.push_back({5, {}});
        for (int i = 0; i < 19; ++i)
            rig.dev.Script.push_back({5, kRecord});
        EXPECT_EQ(Fetch(rig, 20), 1);
    }
    EXPECT_EQ(rig.cb().FastFallenBack.load(), 0);
    uint64_t took = 0;
    EXPECT_EQ(rig.Run(JournalPlan(), took), 1);
    EXPECT_LT(took, 40u);
}

// A block that fails at the normal pace as well is not the pace's doing.
TEST(FastLink, SilentBlockDoesNotTurnTheFastPaceOff)
{
    FastRig rig(true);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(rig.link.Exchange(0, JournalPlan()), -6);
    EXPECT_EQ(rig.cb().FastFallenBack.load(), 0);
}

}  // namespace
}  // namespace kestrel
