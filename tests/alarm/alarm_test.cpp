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
}  // namespace

// What starts an alarm: each kind, from the events (or the link flag) the
// tiles are drawn from, on block 2 (address 6) of two.
TEST(AlarmConditions, EachKindFromTheModel)
{
    const std::string cb = "ЦБ 2 (адрес 6): ";
    struct Case {
        std::vector<TEventData> events;  // newest first
        bool linkLost, firstPollPending;
        std::vector<std::string> expected;
    } cases[] = {
        {{Ev(0xD1)}, false, false, {}},
        {{Ev(0xA2, 3)}, false, false, {cb + "дуга, УИР 3, вход 2"}},  // no MTZ: the block's arc stays quiet
        {{Ev(0xB1), Ev(0xA1, 1)}, false, false, {cb + "дуга, УИР 1, вход 1", cb + "дуга"}},
        {{Ev(0xC0)}, false, false, {cb + "дуга"}},  // outputs switched
        {{Ev(0xE3, 4)}, false, false, {cb + "датчик не отвечает, УИР 4, вход 3", cb + "отказ блока"}},
        {{Ev(0xE0, 6)}, false, false, {cb + "УИР не отвечает, УИР 6", cb + "отказ блока"}},
        {{}, true, false, {cb + "нет связи"}},
        {{Ev(0xD2), Ev(0xC0), Ev(0xA1, 2), Ev(0xE0, 1)}, false, false, {}},  // a reset at the head
        {{Ev(0xA1, 1)}, true, true, {}},  // nothing drawn before the first poll
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        TGlobalState state;
        state.CbCount = 2;
        state.EnsureAllocated(2);
        for (int i = 0; i < 2; ++i) {
            state.Cb(i)->FirstPollPending = i == 1 && c.firstPollPending;
            state.Cb(i)->Address = static_cast<uint8_t>(5 + i);
            for (int u = 0; u < 6; ++u)
                state.Cb(i)->Uir[static_cast<size_t>(u)].PollEnabled = 1;
        }
        for (const TEventData& e : c.events)
            state.Cb(1)->Events.Append(e);
        state.Cb(1)->LinkLost = c.linkLost;
        std::vector<std::string> texts;
        for (const TAlarmCondition& a : AlarmConditions(StatusSweep(state), state))
            texts.push_back(AlarmText(a));
        EXPECT_EQ(texts, c.expected) << "case " << n;
    }
}

// Sequences of status ticks (the conditions shown) and acknowledgements:
// whether it sounds after each step.
TEST(AlarmTracker, SoundsUntilAcknowledged)
{
    const TAlarmCondition arc{0, 1, TAlarmKind::Arc, 2, 1}, arc2{0, 1, TAlarmKind::Arc, 5, 2},
        lost{1, 2, TAlarmKind::LinkLost, 0, 0};
    const std::vector<TAlarmCondition> ack = {{-1}};  // this step acknowledges
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<TAlarmCondition>, bool>> steps;  // shown (or ack), sounding
    } cases[] = {
        {"quiet", {{{}, false}, {ack, false}}},
        {"a new arc sounds until acknowledged", {{{arc}, true}, {{arc}, true}, {ack, false}}},
        {"no second sound for an acknowledged arc", {{{arc}, true}, {ack, false}, {{arc}, false}, {{arc}, false}}},
        {"a new alarm after an acknowledgement", {{{arc}, true}, {ack, false}, {{arc, arc2}, true}, {ack, false}}},
        {"cleared and back is new", {{{arc}, true}, {ack, false}, {{}, false}, {{arc}, true}}},
        {"cleared unacknowledged still sounds", {{{lost}, true}, {{}, true}, {{lost}, true}, {ack, false}, {{}, false}}},
    };
    for (const Case& c : cases) {
        TAlarmTracker t([] { return std::int64_t{0}; });
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].first == ack)
                t.Acknowledge("op", 0);
            else
                t.Update(c.steps[i].first);
            EXPECT_EQ(t.Sounding(), c.steps[i].second) << c.name << ", step " << i;
        }
    }
}

// The record: the PC time given, the login, every pending alarm once (also
// one that cleared before it); to the sink and the recent list, newest first.
TEST(AlarmTracker, AcknowledgementRecord)
{
    std::int64_t now = 1000;
    TAlarmTracker t([&] { return now; });
    std::vector<TAlarmAck> sunk;
    t.OnAck = [&](const TAlarmAck& a) { sunk.push_back(a); };
    EXPECT_FALSE(t.Acknowledge("ivanov", 5)) << "nothing to acknowledge: nothing kept";

    const TAlarmCondition sensor{0, 3, TAlarmKind::SensorFault, 4, 3}, failure{0, 3, TAlarmKind::Failure},
        lost{2, 9, TAlarmKind::LinkLost};
    t.Update({failure, sensor, sensor});
    now = 1500;
    t.Update({lost});
    ASSERT_EQ(t.Pending().size(), 3u);
    EXPECT_EQ(t.Pending()[2].SinceMs, 1500);

    ASSERT_TRUE(t.Acknowledge("ivanov", 1'765'470'000'123));
    const TAlarmAck first{1'765'470'000'123, "ivanov",
                          "ЦБ 1 (адрес 3): отказ блока\nЦБ 1 (адрес 3): датчик не отвечает, УИР 4, вход 3\n"
                          "ЦБ 3 (адрес 9): нет связи"};
    ASSERT_EQ(sunk, std::vector<TAlarmAck>{first});
    t.Update({lost, failure});
    ASSERT_TRUE(t.Acknowledge("petrov", 1'765'470'060'000));
    EXPECT_EQ(sunk.back(), (TAlarmAck{1'765'470'060'000, "petrov", "ЦБ 1 (адрес 3): отказ блока"}));
    ASSERT_EQ(t.Recent().size(), 2u);
    EXPECT_EQ(t.Recent()[0].Login, "petrov");
    EXPECT_EQ(t.Recent()[1], first);
}

// The tone is a whole PCM WAV file: the players read its header.
TEST(AlarmTone, WavHeader)
{
    const std::vector<std::uint8_t> w = AlarmToneWav();
    ASSERT_GT(w.size(), 44u);
    auto u32 = [&](size_t at) { return w[at] | w[at + 1] << 8 | w[at + 2] << 16 | std::uint32_t(w[at + 3]) << 24; };
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(4), w.size() - 8);
    EXPECT_EQ(u32(20), 0x0001'0001u);  // PCM, mono
    EXPECT_EQ(u32(28), u32(24) * 2);   // 16-bit frames
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(u32(40), w.size() - 44);
}
