// The alarm's conditions come from the model through the status sweep, as the
// tiles do; the tracker decides what sounds and what an acknowledgement covers.
#include <gtest/gtest.h>

#include "alarm/AlarmTracker.h"

using namespace kestrel;

namespace {
TEventData Ev(uint8_t code, uint8_t uir = 0)
{
    TEventData e;
    e.Code = code;
    e.UirAddress = uir;
    return e;
}

// Two blocks past their first poll, UIRs 1..6 polled on each.
struct Model {
    TGlobalState state;
    Model()
    {
        state.CbCount = 2;
        state.EnsureAllocated(2);
        for (int i = 0; i < 2; ++i) {
            TCbData& cb = *state.Cb(i);
            cb.FirstPollPending = 0;
            cb.Address = static_cast<uint8_t>(5 + i);
            for (int u = 0; u < 6; ++u)
                cb.Uir[static_cast<size_t>(u)].PollEnabled = 1;
        }
    }
    TCbData& Cb(int i) { return *state.Cb(i); }
    std::vector<TAlarmCondition> Conditions()
    {
        const TStatusSweep sweep = StatusSweep(state);
        return AlarmConditions(sweep, state);
    }
};

std::vector<std::string> Texts(const std::vector<TAlarmCondition>& cs)
{
    std::vector<std::string> out;
    for (const auto& c : cs)
        out.push_back(AlarmText(c));
    return out;
}

struct Clock {
    std::int64_t ms = 1'700'000'000'000;
    std::function<std::int64_t()> Fn()
    {
        return [this] { return ms; };
    }
};
}  // namespace

// What starts an alarm: each kind, from the events (or the link flag) the
// tiles are drawn from, on block 2 (index 1, address 6).
TEST(AlarmConditions, EachKindFromTheModel)
{
    struct Case {
        const char* name;
        std::vector<TEventData> events;  // newest first
        bool linkLost;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"quiet", {Ev(0xD1)}, false, {}},
        {"arc without MTZ: the UIR input only", {Ev(0xA2, 3)}, false, {"ЦБ 2 (адрес 6): дуга, УИР 3, вход 2"}},
        {"arc with MTZ: the CB tile's arc too",
         {Ev(0xB1), Ev(0xA1, 1)},
         false,
         {"ЦБ 2 (адрес 6): дуга, УИР 1, вход 1", "ЦБ 2 (адрес 6): дуга"}},
        {"outputs switched", {Ev(0xC0)}, false, {"ЦБ 2 (адрес 6): дуга"}},
        {"sensor not answering",
         {Ev(0xE3, 4)},
         false,
         {"ЦБ 2 (адрес 6): датчик не отвечает, УИР 4, вход 3", "ЦБ 2 (адрес 6): отказ блока"}},
        {"UIR not answering",
         {Ev(0xE0, 6)},
         false,
         {"ЦБ 2 (адрес 6): УИР не отвечает, УИР 6", "ЦБ 2 (адрес 6): отказ блока"}},
        {"link lost", {}, true, {"ЦБ 2 (адрес 6): нет связи"}},
        {"a reset at the head clears everything", {Ev(0xD2), Ev(0xC0), Ev(0xA1, 2), Ev(0xE0, 1)}, false, {}},
    };
    for (const Case& c : cases) {
        Model m;
        for (const TEventData& e : c.events)
            m.Cb(1).Events.Append(e);
        m.Cb(1).LinkLost = c.linkLost ? 1 : 0;
        EXPECT_EQ(Texts(m.Conditions()), c.expected) << c.name;
    }
}

// A block before its first poll draws nothing and raises nothing.
TEST(AlarmConditions, NoneBeforeTheFirstPoll)
{
    Model m;
    m.Cb(0).FirstPollPending = 1;
    m.Cb(0).Events.Append(Ev(0xA1, 1));
    m.Cb(0).LinkLost = 1;
    EXPECT_TRUE(m.Conditions().empty());
}

// Sequences of status ticks and acknowledgements: when the alarm sounds.
// Each step: the conditions shown now, or an acknowledgement ("ack").
TEST(AlarmTracker, SoundsUntilAcknowledged)
{
    const TAlarmCondition arc{0, 1, TAlarmKind::Arc, 2, 1};
    const TAlarmCondition arc2{0, 1, TAlarmKind::Arc, 5, 2};
    const TAlarmCondition lost{1, 2, TAlarmKind::LinkLost, 0, 0};
    struct Step {
        bool ack;
        std::vector<TAlarmCondition> shown;
        bool sounding;    // after the step
        bool ackTaken;    // for "ack": whether it covered anything
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"nothing shown, nothing sounds", {{false, {}, false, false}}},
        {"an ack with nothing to acknowledge is not kept", {{false, {}, false, false}, {true, {}, false, false}}},
        {"a new arc sounds until acknowledged",
         {{false, {arc}, true, false}, {false, {arc}, true, false}, {true, {}, false, true}}},
        {"no second sound for an arc already acknowledged",
         {{false, {arc}, true, false}, {true, {}, false, true}, {false, {arc}, false, false},
          {false, {arc}, false, false}, {true, {}, false, false}}},
        {"a second alarm after an acknowledgement sounds",
         {{false, {arc}, true, false}, {true, {}, false, true}, {false, {arc, arc2}, true, false},
          {true, {}, false, true}}},
        {"a cleared and returned alarm is new",
         {{false, {arc}, true, false}, {true, {}, false, true}, {false, {}, false, false},
          {false, {arc}, true, false}}},
        {"an alarm that cleared unacknowledged still sounds",
         {{false, {lost}, true, false}, {false, {}, true, false}, {false, {}, true, false}, {true, {}, false, true},
          {false, {}, false, false}}},
        {"an unacknowledged alarm that blinks stays one alarm",
         {{false, {lost}, true, false}, {false, {}, true, false}, {false, {lost}, true, false},
          {true, {}, false, true}, {false, {lost}, false, false}}},
        {"a reset (conditions gone) does not silence it", {{false, {arc, lost}, true, false}, {false, {}, true, false}}},
    };
    for (const Case& c : cases) {
        Clock clock;
        TAlarmTracker t(clock.Fn());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            clock.ms += 1000;
            if (s.ack)
                EXPECT_EQ(t.Acknowledge("op", clock.ms), s.ackTaken) << c.name << ", step " << i;
            else
                t.Update(s.shown);
            EXPECT_EQ(t.Sounding(), s.sounding) << c.name << ", step " << i;
        }
    }
}

// The record: the PC time given, the login, every pending alarm (also one
// that cleared before it), each once; it goes to the sink and to the recent
// list, newest first; the list is bounded.
TEST(AlarmTracker, AcknowledgementRecord)
{
    Clock clock;
    TAlarmTracker t(clock.Fn());
    std::vector<TAlarmAck> sunk;
    t.OnAck = [&](const TAlarmAck& a) { sunk.push_back(a); };

    const TAlarmCondition sensor{0, 3, TAlarmKind::SensorFault, 4, 3};
    const TAlarmCondition failure{0, 3, TAlarmKind::Failure, 0, 0};
    const TAlarmCondition lost{2, 9, TAlarmKind::LinkLost, 0, 0};
    t.Update({failure, sensor, sensor});
    clock.ms += 500;
    t.Update({lost});  // the fault cleared, the link went
    ASSERT_EQ(t.Pending().size(), 3u);
    EXPECT_EQ(t.Pending()[0].SinceMs, 1'700'000'000'000);
    EXPECT_FALSE(t.Pending()[0].Active);
    EXPECT_TRUE(t.Pending()[2].Active);

    ASSERT_TRUE(t.Acknowledge("ivanov", 1'765'470'000'123));
    const TAlarmAck expected{1'765'470'000'123, "ivanov",
                             "ЦБ 1 (адрес 3): отказ блока\n"
                             "ЦБ 1 (адрес 3): датчик не отвечает, УИР 4, вход 3\n"
                             "ЦБ 3 (адрес 9): нет связи"};
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0], expected);
    ASSERT_EQ(t.Recent().size(), 1u);
    EXPECT_EQ(t.Recent()[0], expected);
    EXPECT_TRUE(t.Pending().empty());

    // The next one covers only what is new.
    t.Update({lost, failure});
    ASSERT_TRUE(t.Acknowledge("petrov", 1'765'470'060'000));
    EXPECT_EQ(t.Recent()[0].Covered, "ЦБ 1 (адрес 3): отказ блока");
    EXPECT_EQ(t.Recent()[0].Login, "petrov");
    EXPECT_EQ(t.Recent()[1].Login, "ivanov");

    for (int i = 0; i < 30; ++i) {
        t.Update({});
        t.Update({TAlarmCondition{0, 1, TAlarmKind::Arc, 1 + i % 43, 1}});
        ASSERT_TRUE(t.Acknowledge("op" + std::to_string(i), i));
    }
    EXPECT_EQ(t.Recent().size(), TAlarmTracker::kRecentKept);
    EXPECT_EQ(t.Recent().front().Login, "op29");
    EXPECT_EQ(sunk.size(), 32u);
}

// The tone is a whole PCM WAV file: a player reads its header, not its name.
TEST(AlarmTone, WavHeader)
{
    const std::vector<std::uint8_t> w = AlarmToneWav();
    ASSERT_GT(w.size(), 44u);
    auto u32 = [&](size_t at) { return w[at] | w[at + 1] << 8 | w[at + 2] << 16 | std::uint32_t(w[at + 3]) << 24; };
    auto u16 = [&](size_t at) { return unsigned(w[at] | w[at + 1] << 8); };
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1u);  // PCM
    EXPECT_EQ(u16(22), 1u);  // mono
    EXPECT_EQ(u32(28), u32(24) * 2);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(u32(40), w.size() - 44);
    // Audible: not silence, and not clipped.
    int peak = 0;
    for (size_t i = 44; i + 1 < w.size(); i += 2)
        peak = std::max(peak, std::abs(int(static_cast<std::int16_t>(u16(i)))));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767);
}

TEST(OperatorLogin, NamesSomebody)
{
    // Every account the tests run under has a name.
    EXPECT_FALSE(OperatorLogin().empty());
}
