// The fast pace of the exchange over a device whose answers come byte by
// byte on a virtual clock: what is judged, and how long the link waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "link/ComPort.h"
#include "link/FakeSerialDevice.h"
#include "link/Link.h"

namespace kestrel {
namespace {

using test::Bytes;

// Each write takes the next answer (else `Repeat`); its bytes arrive one a
// millisecond from `Delay` after the write. A frame written sooner than
// `MinGapMs` after the last answer's last byte is not heard.
class TimedDevice final : public ISerialDevice {
public:
    struct Answer { uint32_t Delay = 5; Bytes B; };
    explicit TimedDevice(VirtualClock& c) : clock_(c) {}
    std::deque<Answer> Script;
    Bytes Repeat;
    uint32_t MinGapMs = 0;
    int Ignored = 0;
    std::vector<uint64_t> WriteAt;

    uint32_t Open(int32_t) override { return open_ = true, 0; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    uint32_t ApplyLineSettings(const LineSettings&) override { return 0; }
    void ApplyTimeouts(const PortTimeouts&) override {}
    bool Read(uint8_t* buf, size_t n, size_t& got, uint32_t& err) override
    {
        for (got = 0, err = 0; got < n && !rx_.empty() && rx_.front().first <= clock_.NowMs(); rx_.pop_front())
            buf[got++] = rx_.front().second;
        return true;
    }
    bool Write(const uint8_t*, size_t, uint32_t& err) override
    {
        err = 0;
        const uint64_t now = clock_.NowMs();
        WriteAt.push_back(now);
        if (MinGapMs && now < lastByteAt_ + MinGapMs)
            return ++Ignored, true;
        Answer a{5, Repeat};
        if (!Script.empty()) {
            a = Script.front();
            Script.pop_front();
        }
        uint64_t t = now + a.Delay;
        for (uint8_t b : a.B)
            rx_.emplace_back(++t, b);
        if (!a.B.empty())
            lastByteAt_ = t;
        return true;
    }

private:
    VirtualClock& clock_;
    bool open_ = false;
    uint64_t lastByteAt_ = 0;
    std::deque<std::pair<uint64_t, uint8_t>> rx_;
};

struct FastRig {
    VirtualClock clock;
    TGlobalState state;
    TimedDevice dev{clock};
    TComPort port{dev};
    test::RecordingHooks hooks;
    TLink link{state, port, clock, hooks};
    explicit FastRig(bool fast)
    {
        state.Cb(0)->FastLink = fast ? 1 : 0;
        state.ConsoleOpen = 1;
        EXPECT_EQ(link.OpenPortForCb(0), 0);  // 9600 bit/s
    }
    TCbData& cb() { return *state.Cb(0); }
    int Run(const TExchangePlan& p, uint64_t& took)
    {
        const uint64_t t0 = clock.NowMs();
        const int r = link.Exchange(0, p);
        took = clock.NowMs() - t0;
        return r;
    }
};

TExchangePlan MakePlan(TProfile profile, bool shortFrame)
{
    TExchangePlan p;
    p.Frame = shortFrame ? TLink::ShortFrame(0x40, 0x01) : TLink::LongFrame(0x7B, 0x01, 0x02);
    p.WaitBasis = shortFrame ? 5 : 25;  // 40 / 200 ms at 9600 bit/s
    p.Profile = profile;
    p.BadText = "Ошибка контрольной суммы";
    return p;
}
const TExchangePlan kJournal = MakePlan(TProfile::DataOrNothing, false);
const TExchangePlan kAck = MakePlan(TProfile::Acknowledge, true);
const Bytes kRecord = TLink::LongFrame(0x08, 0x01, 0x00, Bytes{0xD1, 0, 0xFF, 1, 2, 3, 4, 5, 0, 1, 1, 0x14});  // 21 bytes

TEST(FastLink, FrameLengthFromTheHeaderAndTheGap)
{
    const std::pair<Bytes, size_t> cases[] = {
        {{}, 0}, {{0xE5}, 1}, {{0x10}, 5}, {{0x68, 0x0F, 0x0F}, 0}, {{0x68, 0x0F, 0x0F, 0x68}, 21},
        {{0x68, 0x42, 0x42, 0x68}, 72}, {{0x68, 0x43, 0x43, 0x68}, kFrameLengthUnknown},
        {{0x68, 0x0F, 0x0E, 0x68}, kFrameLengthUnknown}, {{0x68, 0x0F, 0x0F, 0x16}, kFrameLengthUnknown},
        {{0x16}, kFrameLengthUnknown},
    };
    for (const auto& [b, len] : cases)
        EXPECT_EQ(AnswerFrameLength(b), len) << TLink::HexBytes(b);
    EXPECT_EQ(FastGapMs(9600), 4u);
    EXPECT_EQ(FastGapMs(19200), 2u);
    EXPECT_EQ(FastGapMs(1200), 28u);
}

// The same result and traffic log at both paces; the fast one ends when the
// last byte is in, and never after the computed wait.
TEST(FastLink, AnswersAreJudgedAsAtTheNormalPaceOnlySooner)
{
    Bytes badSum = kRecord;
    badSum[19] ^= 0xFF;
    struct Case { const char* name; TExchangePlan plan; TimedDevice::Answer a; int result; uint64_t fastMs; };
    const Case cases[] = {
        {"whole record early", kJournal, {5, kRecord}, 1, 5 + 21},
        {"nothing to send", kJournal, {5, {0xE5}}, 0, 5 + 1},
        {"bad check sum", kJournal, {5, badSum}, -5, 5 + 21},
        {"acknowledge", kAck, {5, {0xE5}}, 0, 5 + 1},
        {"link status", MakePlan(TProfile::LinkStatus, true), {5, {0x10, 0x0B, 0x01, 0x0C, 0x16}}, 0, 5 + 5},
        {"partial at the wait", kJournal, {190, kRecord}, -5, 200},
        {"late answer", kJournal, {250, kRecord}, -6, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logs[2];
        for (int fast = 0; fast < 2; ++fast) {
            FastRig rig(fast == 1);
            rig.dev.Script.push_back(c.a);
            uint64_t took = 0;
            EXPECT_EQ(rig.Run(c.plan, took), c.result);
            EXPECT_EQ(took, fast ? c.fastMs : c.plan.WaitBasis * 8);
            EXPECT_EQ(rig.cb().FailCount.load(), c.result < 0 ? 1 : 0);
            logs[fast] = rig.hooks.Lines;
        }
        EXPECT_EQ(logs[0], logs[1]);
    }
}

// Bytes behind a whole answer (garbage, or a late answer) are not taken into
// it: the next exchange finds them first, as at the normal pace.
TEST(FastLink, WhatFollowsTheAnswerStaysForTheNextExchange)
{
    Bytes withGarbage = kRecord;
    withGarbage.insert(withGarbage.end(), {0x33, 0x44});
    std::vector<int> results[2];
    for (int fast = 0; fast < 2; ++fast) {
        FastRig rig(fast == 1);
        for (const Bytes& b : {withGarbage, Bytes{0xE5}, Bytes{0xE5}})
            rig.dev.Script.push_back({5, b});
        for (const TExchangePlan* p : {&kJournal, &kAck, &kAck})
            results[fast].push_back(rig.link.Exchange(0, *p));
    }
    EXPECT_EQ(results[0], (std::vector<int>{1, -5, 0}));
    EXPECT_EQ(results[1], results[0]);
}

TEST(FastLink, KeepsTheGapBeforeTheNextRequest)
{
    FastRig rig(true);
    rig.dev.Repeat = {0xE5};
    ASSERT_EQ(rig.link.Exchange(0, kAck), 0);
    const uint64_t answered = rig.clock.NowMs();
    ASSERT_EQ(rig.link.Exchange(0, kAck), 0);
    EXPECT_EQ(rig.dev.WriteAt.at(1) - answered, FastGapMs(9600));
}

// A caller that retries every failure, as the composite sequences do;
// the failures it met, or -1 when one record was never read.
int Fetch(FastRig& rig, int records)
{
    int failures = 0;
    for (int i = 0; i < records; ++i)
        for (int tries = 0; rig.link.Exchange(0, kJournal) < 0; ++failures)
            if (++tries > 5)
                return -1;
    return failures;
}

TEST(FastLink, BlockNeedingALongerGapFallsBackToTheNormalPaceOnce)
{
    FastRig rig(true);
    rig.dev.Repeat = kRecord;
    rig.dev.MinGapMs = 20;  // more than the fast gap of 4 ms
    EXPECT_EQ(Fetch(rig, 40), kFastRescueLimit);
    EXPECT_EQ(rig.cb().FastFallenBack.load(), 1);
    EXPECT_EQ(rig.dev.Ignored, kFastRescueLimit);
    EXPECT_EQ(std::count_if(rig.hooks.Lines.begin(), rig.hooks.Lines.end(),
                            [](const std::string& l) { return l.rfind("Быстрый обмен выключен", 0) == 0; }),
              1);
    uint64_t took = 0;
    EXPECT_EQ(rig.Run(kJournal, took), 1);
    EXPECT_EQ(took, 200u);  // the normal pace from then on
}

TEST(FastLink, RareFailuresAndASilentBlockKeepTheFastPace)
{
    FastRig rig(true);
    rig.dev.Repeat = kRecord;
    for (int round = 0; round < 10; ++round) {
        rig.dev.Script.push_back({5, {}});  // one lost answer in 20, the retry answered
        EXPECT_EQ(Fetch(rig, 20), 1);
    }
    EXPECT_EQ(rig.cb().FastFallenBack.load(), 0);
    rig.dev.Repeat.clear();  // silent at both paces: not the pace's doing
    EXPECT_EQ(Fetch(rig, 1), -1);
    EXPECT_EQ(rig.cb().FastFallenBack.load(), 0);
}

}  // namespace
}  // namespace kestrel
