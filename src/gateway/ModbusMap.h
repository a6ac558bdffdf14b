#pragma once
// The gateway's register map and its request handling, without sockets:
// the MBAP framing of a byte stream, the parse of one request, and the
// answer (data or exception) from a source of values. Pure functions, so
// the parser can be fuzzed and the map checked without a network.
//
// Map (per unit = block's bus address):
//   discrete inputs   UIR u = 1..43 at (u - 1) * 8: +0..+2 arc on inputs 1..3,
//                     +3..+5 sensor of inputs 1..3 not answering, +6 UIR not
//                     answering, +7 UIR polled; 400 link lost, 401 "Дуга",
//                     402 "Отказ блока", 403 block served, 404..406 MTZ 1..3
//   input registers   100 newest event's sequence, 101 ring size, 200..209
//                     link counters (32-bit, high word first), 1000 + 8k the
//                     event ring's slot k
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::gateway {

constexpr int kRingSize = 1024;          // divides 65536, so slots follow the sequence across its wrap
constexpr uint16_t kInputsPerUir = 8;
constexpr uint16_t kUirInputsEnd = 43 * kInputsPerUir;  // 344
constexpr uint16_t kBlockInputsBase = 400;
constexpr uint16_t kBlockInputsEnd = 407;
constexpr uint16_t kRegNewest = 100;
constexpr uint16_t kRegRingSize = 101;
constexpr uint16_t kRegCounters = 200;
constexpr uint16_t kRegCountersEnd = 210;
constexpr uint16_t kRegRing = 1000;
constexpr uint16_t kRegsPerEvent = 8;
constexpr uint32_t kRegRingEnd = kRegRing + kRegsPerEvent * kRingSize;

constexpr uint8_t kFnReadDiscreteInputs = 0x02;
constexpr uint8_t kFnReadInputRegisters = 0x04;
constexpr uint16_t kMaxReadBits = 2000;      // the protocol's own limits
constexpr uint16_t kMaxReadRegisters = 125;

constexpr uint8_t kExIllegalFunction = 0x01;
constexpr uint8_t kExIllegalAddress = 0x02;
constexpr uint8_t kExIllegalValue = 0x03;
constexpr uint8_t kExGatewayTarget = 0x0B;

// The largest frame: MBAP header (7 bytes with the unit) + 253 bytes of PDU.
constexpr size_t kMaxFrame = 260;

enum class TFrameStatus { NeedMore, Complete, Malformed };
struct TFrameScan {
    TFrameStatus Status = TFrameStatus::NeedMore;
    size_t Length = 0;  // of the complete frame
};
// The first frame of a received stream: complete, not yet whole, or not
// Modbus TCP (protocol identifier not 0, a length field outside 2..254).
TFrameScan ScanFrame(const uint8_t* data, size_t size);

struct TRequest {
    uint16_t Transaction = 0;
    uint8_t Unit = 0;
    uint8_t Function = 0;
    uint16_t Address = 0;   // reads only
    uint16_t Quantity = 0;  // reads only
    friend bool operator==(const TRequest&, const TRequest&) = default;
};
// One complete frame (as ScanFrame found it). false when it cannot be a
// request: a read whose PDU is not exactly function, address, quantity.
bool ParseRequest(const uint8_t* frame, size_t length, TRequest& out);

// Functions that would change something on the bus: always refused.
constexpr bool IsWriteFunction(uint8_t fn)
{
    return fn == 5 || fn == 6 || fn == 15 || fn == 16 || fn == 22 || fn == 23;
}

// Where the values come from: the model (TGatewayModel) or a test's stand-in.
class IMapSource {
public:
    virtual ~IMapSource() = default;
    virtual bool HasUnit(uint8_t unit) = 0;
    // Values for addresses already checked to be in the map.
    virtual void ReadInputs(uint8_t unit, uint16_t address, uint16_t quantity, uint8_t* out) = 0;
    virtual void ReadRegisters(uint8_t unit, uint16_t address, uint16_t quantity, uint16_t* out) = 0;
};

bool IsInputAddress(uint32_t address);
bool IsRegisterAddress(uint32_t address);

struct TAnswer {
    uint8_t Exception = 0;            // 0: data below
    std::vector<uint8_t> Bits;        // function 2: one byte (0 or 1) per input
    std::vector<uint16_t> Registers;  // function 4
};
// Writes and unknown functions 01; an unknown unit 0B; a quantity of 0 or
// above the protocol's limit 03; any address of the range outside the map 02.
TAnswer Answer(const TRequest& req, IMapSource& source);

// ---------------------------------------------------------------- the ring

struct TRingEvent {
    uint8_t Code = 0, UirOrOutputs = 0, Interval = 0;
    uint16_t Year = 0;  // four digits
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    uint16_t Millisecond = 0;
};

// The last kRingSize events received, by sequence 1..65535 (then 1 again):
// slot k holds the event whose sequence s has s mod kRingSize = k.
class TEventRing {
public:
    void Push(const TRingEvent& e);
    uint16_t Newest() const { return newest_; }
    // Register `offset` (0..kRegsPerEvent*kRingSize-1) of the ring's block.
    uint16_t Register(uint32_t offset) const;

private:
    std::array<std::array<uint16_t, kRegsPerEvent>, kRingSize> slots_{};
    uint16_t newest_ = 0;
};

}  // namespace kestrel::gateway
