#pragma once
// The acquisition's side of the archive: each event and clock read is
// stamped with the PC time, the block's clock offset is kept up to date (in
// the model and in the archive) and the event queued for the writer. Nothing
// here waits on anything but a short lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "archive/Archive.h"
#include "archive/ClockOffsets.h"
#include "state/EventSink.h"
#include "state/Model.h"

namespace kestrel {

class TArchiveSink final : public IEventSink {
public:
    // `archive` may be nullptr (archive off): offsets are still kept.
    // `pcNowMs` gives the PC's local civil milliseconds.
    TArchiveSink(TArchive* archive, std::function<std::int64_t()> pcNowMs = PcLocalNowMs);

    void OnEvent(TGlobalState& state, int32_t cb, const TEventData& e, bool polled, bool fresh) override;
    void OnClockRead(TGlobalState& state, int32_t cb, const TEventData& clock) override;

    void SetDriftLimitMs(std::int64_t ms) { driftLimitMs_ = ms; }
    std::int64_t DriftLimitMs() const { return driftLimitMs_.load(); }
    void SetArchive(TArchive* archive) { archive_ = archive; }

private:
    void Publish(TCbData& rec, const TClockOffset& o);
    std::string NameOf(TGlobalState& state, TCbData& rec, int32_t cb);

    std::atomic<TArchive*> archive_;
    std::function<std::int64_t()> pcNowMs_;
    std::atomic<std::int64_t> driftLimitMs_{TClockOffsets::kDefaultDriftLimitMs};
    std::mutex mutex_;
    std::array<TClockOffset, kMaxCbCount> offsets_{};
    std::array<std::string, kMaxCbCount> names_{};
};

}  // namespace kestrel
