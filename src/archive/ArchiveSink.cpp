/*
 * Records each polled event and each clock read from the acquisition into the archive, stamping
 * them with PC time and keeping a per-block clock offset. OnEvent and OnClockRead update that
 * offset under one mutex, copy it into the block's model record through Publish, and then call the
 * archive outside the lock. A block's name is cached per index, so the archive always gets a name
 * even while the configuration is being read.
 */
#include "archive/ArchiveSink.h"

#include "state/Cp1251.h"

namespace kestrel {

TArchiveSink::TArchiveSink(TArchive* archive, std::function<std::int64_t()> pcNowMs)
    : archive_(archive), pcNowMs_(std::move(pcNowMs))
{
}

// Called with mutex_ held. Before the first successful lock the cached name is the empty string.
std::string TArchiveSink::NameOf(TGlobalState& state, TCbData& rec, int32_t cb)
{
    // The name changes only with a configuration read, under RecordLock; the
    // last one seen serves while somebody holds it.
    std::unique_lock lk(state.RecordLock, std::try_to_lock);
    if (lk.owns_lock())
        names_[static_cast<std::size_t>(cb)] = Cp1251ToUtf8(rec.Name);
    return names_[static_cast<std::size_t>(cb)];
}

// Copies the held offset into the model record. The drift flag uses the limit in force now, so
// with a limit of 10000 an offset of -12000 sets ClockDrift to 1.
void TArchiveSink::Publish(TCbData& rec, const TClockOffset& o)
{
    rec.ClockOffsetMs = o.OffsetMs;
    rec.ClockOffsetKnown = o.Known ? 1 : 0;
    rec.ClockDrift = TClockOffsets::Drifted(o, driftLimitMs_.load()) ? 1 : 0;
}

void TArchiveSink::OnEvent(TGlobalState& state, int32_t cb, const TEventData& e, bool polled, bool fresh)
{
    TCbData* rec = state.Cb(cb);
    if (!rec || cb < 0 || cb >= kMaxCbCount)
        return;
    TArchiveEvent a;
    // The PC stamp is taken before any lock, so waiting on mutex_ does not delay it.
    a.PcMs = pcNowMs_();
    a.DevMs = DeviceTimeMs(e);
    a.Event = e;
    a.Polled = polled;
    a.CbAddress = rec->Address;
    // Loaded once, so StoreOffset and Push below both go to the same archive even if SetArchive
    // runs meanwhile.
    TArchive* archive = archive_.load();
    bool offsetChanged = false;
    TClockOffset o;
    {
        std::lock_guard lk(mutex_);
        a.CbName = NameOf(state, *rec, cb);
        TClockOffset& held = offsets_[static_cast<std::size_t>(cb)];
        // Only a fresh event with a valid stamp says when the block thinks now is.
        if (fresh && e.Month >= 1 && e.Month <= 12 && e.Day >= 1)
            offsetChanged = TClockOffsets::OnFreshEvent(held, a.DevMs, a.PcMs);
        // A copy is taken under the lock, so the archive calls after it see one consistent offset.
        o = held;
        Publish(*rec, held);
    }
    a.OffsetKnown = o.Known;
    a.OffsetMs = o.OffsetMs;
    if (archive) {
        if (offsetChanged)
            archive->StoreOffset({a.CbAddress, a.PcMs, o.OffsetMs, 2});
        archive->Push(a);
    }
}

void TArchiveSink::OnClockRead(TGlobalState& state, int32_t cb, const TEventData& clock)
{
    TCbData* rec = state.Cb(cb);
    // A clock answer with an impossible month or day leaves the held offset untouched.
    if (!rec || cb < 0 || cb >= kMaxCbCount || clock.Month < 1 || clock.Month > 12 || clock.Day < 1)
        return;
    const std::int64_t pc = pcNowMs_();
    TClockOffset o;
    {
        std::lock_guard lk(mutex_);
        TClockOffset& held = offsets_[static_cast<std::size_t>(cb)];
        TClockOffsets::OnClockRead(held, DeviceTimeMs(clock), pc);
        o = held;
        Publish(*rec, held);
    }
    // Stored on every read, even when the offset did not change, unlike the event path.
    if (TArchive* archive = archive_.load())
        archive->StoreOffset({rec->Address, pc, o.OffsetMs, 1});
}

}  // namespace kestrel
