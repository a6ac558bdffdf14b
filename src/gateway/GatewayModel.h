#pragma once
// The register map's values out of the shared model: the block's flags as
// the acquisition thread and the status walk keep them, the link counters,
// and one event ring per block fed from the events the thread polls (those
// inserted at the front of the block's list; a journal fetch appends, so its
// records never reach a ring). Safe to call from every client's thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gateway/ModbusMap.h"
#include "state/Model.h"

namespace kestrel::gateway {

TRingEvent RingEventOf(const TEventData& e);

class TGatewayModel final : public IMapSource {
public:
    // The rings start empty: events already in the lists are not served.
    explicit TGatewayModel(TGlobalState& state);

    bool HasUnit(uint8_t unit) override;
    void ReadInputs(uint8_t unit, uint16_t address, uint16_t quantity, uint8_t* out) override;
    void ReadRegisters(uint8_t unit, uint16_t address, uint16_t quantity, uint16_t* out) override;

    // Moves the events polled since the last look into the rings. The
    // server calls it on its tick and before every register read.
    void Pull();

    // How long a status walk's "Дуга" / "Отказ блока" is reused while the
    // block's list has not changed.
    static constexpr std::chrono::milliseconds kWalkMaxAge{1000};

private:
    struct TBlock {
        bool Tapped = false;
        uint64_t Seen = 0;
        TEventRing Ring;
        bool Walked = false;
        uint64_t KeyFront = 0;
        int32_t KeyCount = -1;
        uint8_t KeyPending = 0;
        std::chrono::steady_clock::time_point WalkedAt{};
        uint8_t Arc = 0, Fault = 0;
    };
    // Index of the block at bus address `unit`; -1 none.
    int32_t IndexOf(uint8_t unit) const;
    TBlock& BlockLocked(int32_t index);
    void PullLocked(int32_t index);
    void WalkLocked(int32_t index, TBlock& b);

    TGlobalState& state_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TBlock>> blocks_;
};

}  // namespace kestrel::gateway
