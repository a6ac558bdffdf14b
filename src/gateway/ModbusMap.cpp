/*
 * Frames, parses and answers Modbus requests, and keeps the event ring, with no sockets involved.
 * ScanFrame finds where the first MBAP frame in a buffer ends. ParseRequest decodes that frame,
 * and Answer checks it against the map's address ranges before reading values from the IMapSource.
 * TEventRing packs events into 8-register slots that the register reads expose.
 */
#include "gateway/ModbusMap.h"

namespace kestrel::gateway {

namespace {
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
}  // namespace

TFrameScan ScanFrame(const uint8_t* data, size_t size)
{
    TFrameScan scan;
    if (size < 6)
        return scan;
    const uint16_t protocol = Be16(data + 2);
    const uint16_t length = Be16(data + 4);  // unit + PDU
    // 254 is kMaxFrame minus the 6 header bytes before the unit, so a whole frame never exceeds
    // 260.
    if (protocol != 0 || length < 2 || length > kMaxFrame - 6) {
        scan.Status = TFrameStatus::Malformed;
        return scan;
    }
    // Example: a read request carries length 6 (unit, function, address, quantity), so the total
    // is 12 bytes.
    const size_t total = 6u + length;
    if (size < total)
        return scan;
    scan.Status = TFrameStatus::Complete;
    scan.Length = total;
    return scan;
}

bool ParseRequest(const uint8_t* frame, size_t length, TRequest& out)
{
    const TFrameScan scan = ScanFrame(frame, length);
    if (scan.Status != TFrameStatus::Complete || scan.Length != length)
        return false;
    TRequest r;
    r.Transaction = Be16(frame);
    r.Unit = frame[6];
    r.Function = frame[7];
    // The PDU excludes the 7-byte header with the unit; for the 12-byte read above, pdu is 5: the
    // function, two bytes of address and two of quantity.
    const size_t pdu = length - 7;
    if (r.Function == kFnReadDiscreteInputs || r.Function == kFnReadInputRegisters) {
        if (pdu != 5)
            return false;
        r.Address = Be16(frame + 8);
        r.Quantity = Be16(frame + 10);
    }
    out = r;
    return true;
}

bool IsInputAddress(uint32_t a)
{
    // The inputs are 0..343 (43 UIRs of 8) and 400..406.
    return a < kUirInputsEnd || (a >= kBlockInputsBase && a < kBlockInputsEnd);
}

bool IsRegisterAddress(uint32_t a)
{
    // The registers are 100, 101, 200..209 and 1000..9191.
    return a == kRegNewest || a == kRegRingSize || (a >= kRegCounters && a < kRegCountersEnd) ||
           (a >= kRegRing && a < kRegRingEnd);
}

TAnswer Answer(const TRequest& req, IMapSource& source)
{
    TAnswer a;
    const bool bits = req.Function == kFnReadDiscreteInputs;
    if (!bits && req.Function != kFnReadInputRegisters) {
        a.Exception = kExIllegalFunction;  // writes included
        return a;
    }
    if (!source.HasUnit(req.Unit)) {
        a.Exception = kExGatewayTarget;
        return a;
    }
    const uint16_t limit = bits ? kMaxReadBits : kMaxReadRegisters;
    if (req.Quantity == 0 || req.Quantity > limit) {
        a.Exception = kExIllegalValue;
        return a;
    }
    // The map has holes: every address of the range must be in it.
    const uint32_t end = static_cast<uint32_t>(req.Address) + req.Quantity;
    for (uint32_t x = req.Address; x < end; ++x) {
        // Example: registers 98..102 fail at 98, and inputs 340..349 fail at 344; both answer 02.
        if (!(bits ? IsInputAddress(x) : IsRegisterAddress(x))) {
            a.Exception = kExIllegalAddress;
            return a;
        }
    }
    if (bits) {
        a.Bits.assign(req.Quantity, 0);
        source.ReadInputs(req.Unit, req.Address, req.Quantity, a.Bits.data());
    } else {
        a.Registers.assign(req.Quantity, 0);
        source.ReadRegisters(req.Unit, req.Address, req.Quantity, a.Registers.data());
    }
    return a;
}

void TEventRing::Push(const TRingEvent& e)
{
    // The sequence skips 0: after 65535 comes 1, so 0 can only mean no event yet.
    newest_ = newest_ == 65535 ? 1 : static_cast<uint16_t>(newest_ + 1);
    auto& slot = slots_[newest_ % kRingSize];
    slot[0] = newest_;
    slot[1] = e.Code;
    slot[2] = e.UirOrOutputs;
    slot[3] = e.Interval;
    slot[4] = e.Year;
    // Example: March 14 packs as 0x030E (782).
    slot[5] = static_cast<uint16_t>(e.Month << 8 | e.Day);
    slot[6] = static_cast<uint16_t>(e.Hour << 8 | e.Minute);
    // Second 59 and 999 ms give 59999, which still fits in 16 bits.
    slot[7] = static_cast<uint16_t>(e.Second * 1000 + e.Millisecond);
}

uint16_t TEventRing::Register(uint32_t offset) const
{
    // Offsets past the ring read as 0.
    if (offset >= static_cast<uint32_t>(kRegsPerEvent) * kRingSize)
        return 0;
    // Example: offset 19 is slot 2, register 3, the Interval of that event.
    return slots_[offset / kRegsPerEvent][offset % kRegsPerEvent];
}

}  // namespace kestrel::gateway
