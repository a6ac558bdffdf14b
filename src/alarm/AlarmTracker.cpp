/*
 * Turns a status sweep into a list of alarm conditions, gives each condition a display text, and
 * tracks which conditions have been acknowledged; it also builds the alarm tone as an in-memory
 * WAV file. Update takes a list such as AlarmConditions returns. It keeps one entry per condition
 * with its first-seen time and whether the condition is still active. Sounding and Pending read
 * those entries. Acknowledge marks every unacknowledged entry, records the login and time, and
 * drops entries that have already cleared.
 */
#include "alarm/AlarmTracker.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

std::string AlarmText(const TAlarmCondition& c)
{
    // Cb is a zero-based index, shown counted from 1. The address is shown as given.
    std::string s = "ЦБ " + std::to_string(c.Cb + 1) + " (адрес " + std::to_string(c.Address) + "): ";
    const std::string uir = ", УИР " + std::to_string(c.Uir);
    const std::string input = ", вход " + std::to_string(c.Input);
    switch (c.Kind) {
    case TAlarmKind::Arc: return s + "дуга" + uir + input;
    case TAlarmKind::CbArc: return s + "дуга";
    case TAlarmKind::Failure: return s + "отказ блока";
    case TAlarmKind::SensorFault: return s + "датчик не отвечает" + uir + input;
    case TAlarmKind::UirLinkLost: return s + "УИР не отвечает" + uir;
    case TAlarmKind::LinkLost: return s + "нет связи";
    }
    return s;
}

std::vector<TAlarmCondition> AlarmConditions(const TStatusSweep& sweep, const std::vector<int>& addresses)
{
    std::vector<TAlarmCondition> out;
    for (size_t i = 0; i < sweep.Blocks.size(); ++i) {
        const TBlockStatus& b = sweep.Blocks[i];
        if (!b.Walked)
            continue;  // nothing is drawn for it either
        const int cb = static_cast<int>(i);
        // Falls back to 0 when the address list is shorter than the sweep.
        const int address = i < addresses.size() ? addresses[i] : 0;
        auto add = [&](TAlarmKind kind, int uir, int input) { out.push_back({cb, address, kind, uir, input}); };
        const TStatusPicture& p = b.Picture;
        for (int u = 0; u < kUirCount; ++u) {
            const TUirTileState& t = p.Uir[static_cast<size_t>(u)];
            for (int n = 0; n < 3; ++n) {
                // Channel code 2 is reported as an arc and 3 as a sensor fault; other codes give
                // no alarm. UIR and input numbers are counted from 1.
                if (t.Ch[n] == 2)
                    add(TAlarmKind::Arc, u + 1, n + 1);
                else if (t.Ch[n] == 3)
                    add(TAlarmKind::SensorFault, u + 1, n + 1);
            }
            if (t.Link == 2)
                add(TAlarmKind::UirLinkLost, u + 1, 0);
        }
        if (p.CbArc == 2)
            add(TAlarmKind::CbArc, 0, 0);
        if (p.CbFault == 2)
            add(TAlarmKind::Failure, 0, 0);
        if (p.CbPower == 2)
            add(TAlarmKind::LinkLost, 0, 0);
    }
    return out;
}

std::vector<TAlarmCondition> AlarmConditions(const TStatusSweep& sweep, TGlobalState& state)
{
    std::vector<int> addresses;
    for (size_t i = 0; i < sweep.Blocks.size(); ++i) {
        // A missing block gets address 0, matching the fallback in the overload above.
        const TCbData* cb = state.Cb(static_cast<int>(i));
        addresses.push_back(cb ? static_cast<int>(cb->Address.load()) : 0);
    }
    return AlarmConditions(sweep, addresses);
}

TAlarmTracker::TAlarmTracker(std::function<std::int64_t()> now) : now_(std::move(now)) {}

void TAlarmTracker::Update(const std::vector<TAlarmCondition>& active)
{
    // Every entry is first marked cleared, so only conditions present in this call stay active.
    for (auto& [c, e] : entries_)
        e.Active = false;
    for (const TAlarmCondition& c : active) {
        auto [it, added] = entries_.try_emplace(c);
        if (added)
            it->second.SinceMs = now_ ? now_() : 0;
        it->second.Active = true;
    }
    // Cleared and acknowledged: gone, so that its return sounds again.
    // Cleared but never acknowledged: kept until it is.
    std::erase_if(entries_, [](const auto& kv) { return !kv.second.Active && kv.second.Acked; });
}

bool TAlarmTracker::Sounding() const
{
    // A condition that has cleared but was never acknowledged keeps this true.
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& kv) { return !kv.second.Acked; });
}

std::vector<TAlarmTracker::TPending> TAlarmTracker::Pending() const
{
    std::vector<TPending> out;
    for (const auto& [c, e] : entries_)
        if (!e.Acked)
            out.push_back({c, e.SinceMs, e.Active});
    return out;
}

// Returns false, without recording anything or calling OnAck, when every entry is already
// acknowledged.
bool TAlarmTracker::Acknowledge(const std::string& login, std::int64_t pcTimeMs)
{
    TAlarmAck ack;
    ack.PcTimeMs = pcTimeMs;
    ack.Login = login;
    for (auto& [c, e] : entries_) {
        if (e.Acked)
            continue;
        e.Acked = true;
        if (!ack.Covered.empty())
            ack.Covered += '\n';
        ack.Covered += AlarmText(c);
    }
    if (ack.Covered.empty())
        return false;
    // Entries that have cleared are dropped now. Active entries stay, marked as acknowledged, so
    // they stay silent until they clear and come back.
    std::erase_if(entries_, [](const auto& kv) { return !kv.second.Active; });
    recent_.push_front(ack);
    // Only the newest kRecentKept acknowledgements are kept, newest first.
    if (recent_.size() > kRecentKept)
        recent_.pop_back();
    if (OnAck)
        OnAck(ack);
    return true;
}

namespace {
// Low byte first, as the WAV format stores its numbers.
void Put16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}
}  // namespace

std::vector<std::uint8_t> AlarmToneWav()
{
    constexpr std::uint32_t kRate = 22050;
    constexpr double kPi = 3.14159265358979323846;
    // 0.4 s at 880 Hz, 0.4 s at 660 Hz; whole periods, so the loop does not click.
    const struct { double Hz; std::uint32_t Samples; } tones[] = {{882.0, kRate * 2 / 5}, {661.5, kRate * 2 / 5}};
    std::vector<std::int16_t> samples;
    for (const auto& t : tones)
        for (std::uint32_t i = 0; i < t.Samples; ++i)
            samples.push_back(static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2 * kPi * t.Hz * i / kRate))));

    // 17640 samples give 35280 data bytes, so the RIFF size written below is 36 + 35280 = 35316.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // The RIFF size counts everything after this field: the rest of the 44-byte header (36 bytes)
    // plus the sample data.
    Put32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, kRate);
    Put32(out, kRate * 2);  // bytes per second
    Put16(out, 2);          // bytes per frame
    Put16(out, 16);         // bits per sample
    PutTag(out, "data");
    Put32(out, dataBytes);
    for (std::int16_t s : samples)
        Put16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace kestrel
