/*
 * Serves Modbus-style inputs and registers per bus unit from the shared block records. Each block
 * gets a lazily made TBlock that remembers how far its event list has been read, and Pull or a
 * register read moves newer events into that block's ring. The "Дуга" and "Отказ блока" flags come
 * from a status walk, cached until the list changes or kWalkMaxAge passes. All TBlock state is
 * guarded by mutex_.
 */
#include "gateway/GatewayModel.h"

#include "monitor/StatusWalk.h"

namespace kestrel::gateway {

TRingEvent RingEventOf(const TEventData& e)
{
    TRingEvent r;
    r.Code = e.Code;
    // Code 0xC0 carries the outputs in the field that otherwise holds the UIR address.
    r.UirOrOutputs = e.Code == 0xC0 ? e.Outputs : e.UirAddress;
    r.Interval = e.Interval;
    // Block years count from 2000, while the ring stores the full year.
    r.Year = static_cast<uint16_t>(2000 + e.Year);
    r.Month = e.Month;
    r.Day = e.Day;
    r.Hour = e.Hours;
    r.Minute = e.Minutes;
    r.Second = e.Seconds;
    r.Millisecond = e.Milliseconds;
    return r;
}

TGatewayModel::TGatewayModel(TGlobalState& state) : state_(state)
{
    std::lock_guard lock(mutex_);
    // Every allocated block is tapped here, so events already in the lists never reach a ring.
    for (int32_t i = 0; i < state_.Allocated(); ++i)
        BlockLocked(i);
}

int32_t TGatewayModel::IndexOf(uint8_t unit) const
{
    // A linear scan over the blocks in use. With two blocks at the same address, the first one
    // wins.
    const int32_t n = state_.CbCount.load();
    for (int32_t i = 0; i < n; ++i) {
        const TCbData* cb = state_.Cb(i);
        if (cb && cb->Address.load() == unit)
            return i;
    }
    return -1;
}

TGatewayModel::TBlock& TGatewayModel::BlockLocked(int32_t index)
{
    // The vector grows on demand, so indexes beyond those seen in the constructor get a TBlock on
    // first use.
    if (blocks_.size() <= static_cast<size_t>(index))
        blocks_.resize(static_cast<size_t>(index) + 1);
    auto& b = blocks_[static_cast<size_t>(index)];
    if (!b)
        b = std::make_unique<TBlock>();
    if (!b->Tapped) {
        // A block without a record stays untapped and is tried again on the next call, so its ring
        // starts from whenever the record appears.
        if (const TCbData* cb = state_.Cb(index)) {
            cb->Events.NewerThan(UINT64_MAX, b->Seen);  // from now on
            b->Tapped = true;
        }
    }
    return *b;
}

void TGatewayModel::PullLocked(int32_t index)
{
    TBlock& b = BlockLocked(index);
    const TCbData* cb = state_.Cb(index);
    if (!cb || !b.Tapped)
        return;
    // Seen is advanced by the same call, so each event is pushed into the ring once.
    for (const TEventData& e : cb->Events.NewerThan(b.Seen, b.Seen))
        b.Ring.Push(RingEventOf(e));
}

void TGatewayModel::Pull()
{
    std::lock_guard lock(mutex_);
    // The count is read once; blocks added later are picked up by the next Pull.
    const int32_t n = state_.CbCount.load();
    for (int32_t i = 0; i < n; ++i)
        PullLocked(i);
}

bool TGatewayModel::HasUnit(uint8_t unit) { return IndexOf(unit) >= 0; }

void TGatewayModel::WalkLocked(int32_t index, TBlock& b)
{
    TCbData* cb = state_.Cb(index);
    if (!cb)
        return;
    // The walk takes the list's lock, which the acquisition thread needs for
    // every event: it runs again only when the list changed (or a second has
    // passed), not for every request of every client.
    uint64_t front = 0;
    cb->Events.NewerThan(UINT64_MAX, front);
    const int32_t count = cb->Events.Count();
    const uint8_t pending = cb->FirstPollPending.load();
    const auto now = std::chrono::steady_clock::now();
    // The walk is reused only while the list's front, count and pending flag all match and it is
    // under kWalkMaxAge old. A request 400 ms after an unchanged walk reuses it; one after 1200 ms
    // walks again.
    if (b.Walked && front == b.KeyFront && count == b.KeyCount && pending == b.KeyPending &&
        now - b.WalkedAt < kWalkMaxAge)
        return;
    const TBlockStatus s = BlockStatus(*cb);
    // Both flags are 0 when the walk did not complete.
    b.Arc = s.Walked && s.Picture.CbArc == 2 ? 1 : 0;
    b.Fault = s.Walked && s.Picture.CbFault == 2 ? 1 : 0;
    b.Walked = true;
    b.KeyFront = front;
    b.KeyCount = count;
    b.KeyPending = pending;
    b.WalkedAt = now;
}

void TGatewayModel::ReadInputs(uint8_t unit, uint16_t address, uint16_t quantity, uint8_t* out)
{
    // The lookup runs before mutex_ is taken; only the TBlock access is guarded.
    const int32_t index = IndexOf(unit);
    TCbData* cb = state_.Cb(index);
    if (!cb)
        return;
    std::lock_guard lock(mutex_);
    TBlock& b = BlockLocked(index);
    // Computed in 32 bits so the end cannot wrap: address 65535 with quantity 2 gives 65537.
    const uint32_t end = static_cast<uint32_t>(address) + quantity;
    // Address 400 with quantity 2 gives an end of 402, which includes 401, so a walk runs.
    if (address <= 402 && end > 401)
        WalkLocked(index, b);  // 401 or 402 asked for
    for (uint32_t a = address; a < end; ++a) {
        uint8_t v = 0;
        if (a < kUirInputsEnd) {
            // Each UIR owns kInputsPerUir consecutive inputs. Bits 0 to 2 are arc channels 1 to 3,
            // bits 3 to 5 are fault channels 1 to 3 (bit 4 gives ChFault(2)), bit 6 is link loss,
            // and later bits are present and polled.
            TUirData& u = cb->Uir[a / kInputsPerUir];
            const int bit = static_cast<int>(a % kInputsPerUir);
            if (bit < 3)
                v = u.ChArc(bit + 1).load();
            else if (bit < 6)
                v = u.ChFault(bit - 2).load();
            else if (bit == 6)
                v = cb->UirLinkLost[a / kInputsPerUir].load();
            else
                v = u.Present.load() != 0 && u.PollEnabled.load() != 0;
        } else {
            switch (a) {
            case 400: v = cb->LinkLost.load(); break;
            case 401: v = b.Arc; break;
            case 402: v = b.Fault; break;
            case 403: v = cb->Enabled.load(); break;
            case 404: case 405: case 406: v = cb->MtzActive[a - 404].load(); break;
            default: break;
            }
        }
        // Every input is reduced to 0 or 1; addresses with no meaning read as 0.
        out[a - address] = v != 0 ? 1 : 0;
    }
}

void TGatewayModel::ReadRegisters(uint8_t unit, uint16_t address, uint16_t quantity, uint16_t* out)
{
    const int32_t index = IndexOf(unit);
    const TCbData* cb = state_.Cb(index);
    if (!cb)
        return;
    std::lock_guard lock(mutex_);
    // The ring is brought up to date before it is read, so a read sees the events polled up to
    // this moment.
    PullLocked(index);
    const TBlock& b = BlockLocked(index);
    // Each counter is loaded once per request, so the two halves of a 32-bit value always come
    // from the same reading.
    const uint32_t counters[5] = {cb->FramesSent.load(), cb->AnswersReceived.load(), cb->ChecksumErrors.load(),
                                  cb->Timeouts.load(), static_cast<uint32_t>(cb->FailCount.load())};
    const uint32_t end = static_cast<uint32_t>(address) + quantity;
    for (uint32_t a = address; a < end; ++a) {
        uint16_t v = 0;
        if (a == kRegNewest)
            v = b.Ring.Newest();
        else if (a == kRegRingSize)
            v = kRingSize;
        else if (a >= kRegCounters && a < kRegCountersEnd) {
            const uint32_t c = counters[(a - kRegCounters) / 2];
            // The even address holds the high word and the odd address the low word: 0x00012345
            // reads as 0x0001 and then 0x2345.
            v = (a - kRegCounters) % 2 == 0 ? static_cast<uint16_t>(c >> 16) : static_cast<uint16_t>(c & 0xFFFF);
        } else if (a >= kRegRing)
            v = b.Ring.Register(a - kRegRing);
        out[a - address] = v;
    }
}

}  // namespace kestrel::gateway
