#pragma once
// The audible alarm's logic, without windows: which alarm conditions the
// blocks show now, which of them the operator has acknowledged, and so
// whether the alarm sounds. Fed once per status tick with what the tiles
// show (the status sweep), so the alarm and the tiles never disagree.
//
// A condition that appears sounds until acknowledged, even when it clears
// again before anybody saw it (a sensor that blinked once at night still
// needs the operator). An acknowledged condition that stays does not sound
// again; once it has cleared, its return is a new alarm.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "monitor/StatusWalk.h"

namespace kestrel {

enum class TAlarmKind {
    Arc,          // a UIR input red (Uir, Input)
    CbArc,        // the CB tile's "Дуга" red (arc with MTZ, or outputs switched)
    Failure,      // the CB tile's "Отказ блока" red
    SensorFault,  // a sensor not answering (Uir, Input)
    UirLinkLost,  // a UIR not answering (Uir)
    LinkLost,     // the block does not answer the PC
};

struct TAlarmCondition {
    int Cb = 0;       // block index (shown as ЦБ Cb+1)
    int Address = 0;  // the block's bus address
    TAlarmKind Kind = TAlarmKind::Arc;
    int Uir = 0;      // 1..43, 0 for the block itself
    int Input = 0;    // 1..3, 0 for the UIR or the block
    friend auto operator<=>(const TAlarmCondition&, const TAlarmCondition&) = default;
    friend bool operator==(const TAlarmCondition&, const TAlarmCondition&) = default;
};

// "ЦБ 1 (адрес 5): дуга, УИР 2, вход 1" (UTF-8).
std::string AlarmText(const TAlarmCondition& c);

// The conditions the tiles of every walked block show; addresses[i] is the
// bus address of block i (0 where missing).
std::vector<TAlarmCondition> AlarmConditions(const TStatusSweep& sweep, const std::vector<int>& addresses);
// The same, with the addresses read from the model.
std::vector<TAlarmCondition> AlarmConditions(const TStatusSweep& sweep, TGlobalState& state);

// One acknowledgement: the PC time (ms since 1970, UTC), the operator's
// login name and the alarms it covered, one per line of AlarmText.
struct TAlarmAck {
    std::int64_t PcTimeMs = 0;
    std::string Login;
    std::string Covered;
    friend bool operator==(const TAlarmAck&, const TAlarmAck&) = default;
};

class TAlarmTracker {
public:
    // now(): PC time in ms since 1970, when a condition was first seen.
    explicit TAlarmTracker(std::function<std::int64_t()> now);

    // The conditions shown now (any order, duplicates allowed).
    void Update(const std::vector<TAlarmCondition>& active);

    // Some condition is waiting for its acknowledgement.
    bool Sounding() const;
    // Those conditions, in order, with the time each was first seen.
    struct TPending {
        TAlarmCondition Condition;
        std::int64_t SinceMs = 0;
        bool Active = false;  // still shown (false: it cleared unacknowledged)
    };
    std::vector<TPending> Pending() const;

    // Acknowledges every pending condition. False (nothing kept, nothing
    // sent) when there was none.
    bool Acknowledge(const std::string& login, std::int64_t pcTimeMs);

    // The acknowledgements kept in memory, the newest first.
    const std::deque<TAlarmAck>& Recent() const { return recent_; }
    static constexpr size_t kRecentKept = 20;

    // Each acknowledgement also goes here (the event archive), when set.
    std::function<void(const TAlarmAck&)> OnAck;

private:
    struct TEntry {
        std::int64_t SinceMs = 0;
        bool Active = false;
        bool Acked = false;
    };
    std::function<std::int64_t()> now_;
    std::map<TAlarmCondition, TEntry> entries_;
    std::deque<TAlarmAck> recent_;
};

// The operator's login name on this PC (empty when the OS does not say).
std::string OperatorLogin();

// A short alarm tone as a whole WAV file (PCM, 16 bit, mono): two tones in
// turn, so that a loop of it is a siren.
std::vector<std::uint8_t> AlarmToneWav();

}  // namespace kestrel
