// The gateway: framing and parse of requests, the answer's exceptions at the
// map's edges, the event ring across its wrap, the model's values, and the
// server against clients that misbehave (a half frame, a wrong length,
// 10 000 connections, one that never reads its answers), read by libmodbus.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/GatewayModel.h"
#include "gateway/GatewayServer.h"
#include "gateway/ModbusMap.h"

using namespace kestrel;
using namespace kestrel::gateway;

namespace {

// Builds an MBAP frame: the transaction id big-endian, a zero protocol id, and a length equal to
// the PDU size plus one for the unit byte. Then come the unit and the PDU. For a five-byte read
// PDU the length field is 6 and the frame is 12 bytes long.
std::vector<uint8_t> Frame(uint8_t unit, std::vector<uint8_t> pdu, uint16_t tid = 0x0102)
{
    std::vector<uint8_t> f = {uint8_t(tid >> 8), uint8_t(tid), 0, 0, uint8_t((pdu.size() + 1) >> 8),
                              uint8_t(pdu.size() + 1), unit};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

// A read PDU is the function code followed by the start address and the quantity, each big-endian,
// so every read frame built here is 12 bytes long.
std::vector<uint8_t> Read(uint8_t unit, uint8_t fn, uint16_t address, uint16_t quantity)
{
    return Frame(unit, {fn, uint8_t(address >> 8), uint8_t(address), uint8_t(quantity >> 8), uint8_t(quantity)});
}

// Each case is run through ScanFrame and ParseRequest on its own, so the two may disagree.
// ScanFrame judges only the seven-byte header: a protocol id other than zero, or a length field
// below 2 or above 254, is Malformed. A 254-byte PDU gives length 255 and is refused, while a
// 253-byte PDU gives 254 and is accepted. ParseRequest also checks the body of a read, which must
// hold exactly four bytes after the function code. A write with any body still parses, and Answer
// refuses it later.
TEST(GatewayFrame, ScanAndParse)
{
    const auto good = Read(1, 2, 0x0190, 7);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        TFrameStatus scan;
        bool parses;
    } cases[] = {
        {"whole read", good, TFrameStatus::Complete, true},
        {"half a frame", {good.begin(), good.begin() + 9}, TFrameStatus::NeedMore, false},
        {"header only", {good.begin(), good.begin() + 5}, TFrameStatus::NeedMore, false},
        {"protocol 1", [&] { auto f = good; f[3] = 1; return f; }(), TFrameStatus::Malformed, false},
        {"length 1", {1, 2, 0, 0, 0, 1, 1}, TFrameStatus::Malformed, false},
        {"length 255", Frame(1, std::vector<uint8_t>(254, 2)), TFrameStatus::Malformed, false},
        {"read with 3 data bytes", Frame(1, {2, 0, 0, 1}), TFrameStatus::Complete, false},
        {"read with 5 data bytes", Frame(1, {4, 0, 0, 0, 1, 0}), TFrameStatus::Complete, false},
        {"write, any body", Frame(1, {16, 0, 0}), TFrameStatus::Complete, true},
        {"largest frame", Frame(1, std::vector<uint8_t>(253, 23)), TFrameStatus::Complete, true},
    };
    for (const auto& c : cases) {
        const TFrameScan s = ScanFrame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(s.Status, c.scan) << c.what;
        TRequest r;
        EXPECT_EQ(ParseRequest(c.bytes.data(), c.bytes.size(), r), c.parses) << c.what;
    }
    TRequest r;
    ASSERT_TRUE(ParseRequest(good.data(), good.size(), r));
    // The field order is transaction id, unit, function, address, quantity, the same order
    // Answer's requests are built in below.
    EXPECT_EQ(r, (TRequest{0x0102, 1, 2, 0x0190, 7}));
    // Two requests in one read: the first frame's length only.
    auto two = good;
    two.insert(two.end(), good.begin(), good.end());
    // With two frames back to back, Length is 12 (one frame), not 24, so the server can cut the
    // stream frame by frame.
    EXPECT_EQ(ScanFrame(two.data(), two.size()).Length, good.size());
}

// Serves units 1 and 2 only. An input is the parity of address + i + unit. A register is address +
// i + unit * 10000, so unit 2 at address 200 reads 20200; ServerRig::Answers relies on this.
class FakeSource final : public IMapSource {
public:
    bool HasUnit(uint8_t unit) override { return unit == 1 || unit == 2; }
    void ReadInputs(uint8_t unit, uint16_t address, uint16_t quantity, uint8_t* out) override
    {
        for (uint16_t i = 0; i < quantity; ++i)
            out[i] = uint8_t((address + i + unit) % 2);
    }
    void ReadRegisters(uint8_t unit, uint16_t address, uint16_t quantity, uint16_t* out) override
    {
        for (uint16_t i = 0; i < quantity; ++i)
            out[i] = uint16_t(address + i + unit * 10000);
    }
};

// Codes follow Modbus: 1 is an illegal function, 2 an illegal address, 3 an illegal quantity, and
// 0x0B means no such unit. The function is checked before the unit, since unit 9 with a write gets
// 1. The quantity is checked before the address: 0 bits, 2001 bits, 0 registers and 126 registers
// all get 3. The served ranges the table bounds are discrete inputs 0..343 and 400..406, and input
// registers 100..101, 200..209 and 1000 up to 1000 + 8 * kRingSize - 1. One step outside any of
// them gives 2.
TEST(GatewayAnswer, ExceptionsAtTheEdgesOfTheMap)
{
    FakeSource src;
    struct Case {
        uint8_t unit, fn;
        uint16_t address, quantity;
        uint8_t exception;
    } cases[] = {
        {1, 5, 0, 1, 1}, {1, 6, 0, 1, 1}, {1, 15, 0, 1, 1}, {1, 16, 0, 1, 1}, {1, 22, 0, 1, 1}, {1, 23, 0, 1, 1},
        {9, 5, 0, 1, 1},                         // a write is refused whatever the unit
        {1, 1, 0, 1, 1}, {1, 3, 100, 1, 1},      // coils and holding registers are not served
        {3, 2, 0, 1, 0x0B}, {0, 4, 100, 1, 0x0B},
        {1, 2, 0, 0, 3}, {1, 2, 0, 2001, 3}, {1, 4, 1000, 0, 3}, {1, 4, 1000, 126, 3},
        {1, 2, 0, 344, 0}, {1, 2, 343, 1, 0}, {1, 2, 343, 2, 2}, {1, 2, 344, 1, 2}, {1, 2, 399, 1, 2},
        {1, 2, 400, 7, 0}, {1, 2, 406, 1, 0}, {1, 2, 400, 8, 2}, {1, 2, 0, 2000, 2}, {1, 2, 65535, 1, 2},
        {1, 4, 99, 1, 2}, {1, 4, 100, 2, 0}, {1, 4, 100, 3, 2}, {1, 4, 102, 1, 2},
        {1, 4, 199, 1, 2}, {1, 4, 200, 10, 0}, {1, 4, 200, 11, 2}, {1, 4, 999, 1, 2},
        {1, 4, 1000, 125, 0}, {1, 4, 1000 + 8 * kRingSize - 1, 1, 0}, {1, 4, 1000 + 8 * kRingSize - 1, 2, 2},
        {1, 4, 65535, 1, 2},
    };
    for (const auto& c : cases) {
        // The transaction id 7 is never checked. Only the exception and the count of values are.
        const TAnswer a = Answer(TRequest{7, c.unit, c.fn, c.address, c.quantity}, src);
        EXPECT_EQ(a.Exception, c.exception) << "unit " << int(c.unit) << " fn " << int(c.fn) << " at " << c.address
                                            << " x" << c.quantity;
        // On success the answer fills Bits for function 2 and Registers for function 4, with
        // exactly quantity entries.
        if (c.exception == 0) {
            EXPECT_EQ(c.fn == 2 ? a.Bits.size() : a.Registers.size(), c.quantity);
        }
    }
    // Unit 2 at address 200 reads 200 + 2 * 10000 = 20200 and then 20201.
    const TAnswer r = Answer(TRequest{7, 2, 4, 200, 2}, src);
    EXPECT_EQ(r.Registers, (std::vector<uint16_t>{20200, 20201}));
}

TEST(GatewayRing, SlotsFollowTheSequenceAcrossTheWrap)
{
    static TEventRing ring;  // 16 KB: not on the stack
    // An empty ring reports sequence 0 and reads 0 in every register.
    EXPECT_EQ(ring.Newest(), 0);
    EXPECT_EQ(ring.Register(0), 0);
    TRingEvent e;
    e.Code = 0xA2;
    e.UirOrOutputs = 5;
    e.Interval = 10;
    e.Year = 2026;
    e.Month = 12;
    e.Day = 11;
    e.Hour = 23;
    e.Minute = 59;
    e.Second = 58;
    e.Millisecond = 995;
    ring.Push(e);
    EXPECT_EQ(ring.Newest(), 1);
    // Each slot is eight registers at 8 * slot. In order they hold the sequence, the code,
    // UirOrOutputs and the interval, then the year, month * 256 + day, hour * 256 + minute, and
    // second * 1000 + millisecond. For this event the last three are 12 * 256 + 11, 23 * 256 + 59
    // and 58 * 1000 + 995 = 58995.
    const uint16_t want[8] = {1, 0xA2, 5, 10, 2026, 12 * 256 + 11, 23 * 256 + 59, 58995};
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(ring.Register(8 + r), want[r]) << r;  // slot 1
    // This loop pushes sequences 2 through 65535, so the ring has gone round many times before the
    // wrap.
    for (int s = 2; s <= 65535; ++s) {
        e.Code = uint8_t(s);
        ring.Push(e);
    }
    EXPECT_EQ(ring.Newest(), 65535);
    // The slot of a sequence is the sequence modulo kRingSize.
    EXPECT_EQ(ring.Register(8 * (65535 % kRingSize)), 65535);
    ring.Push(e);  // wraps to 1, never 0
    EXPECT_EQ(ring.Newest(), 1);
    EXPECT_EQ(ring.Register(8 * 1), 1);
    EXPECT_EQ(ring.Register(8 * 0), 65536 - kRingSize);  // slot 0 keeps the last multiple of the size
    // Sequence 2 has not yet come round again after the wrap, so slot 2 still holds the value
    // written in the last lap before it.
    EXPECT_EQ(ring.Register(8 * 2), 65535 - kRingSize + 3);
    // Register 8 * kRingSize is the first one past the last slot.
    EXPECT_EQ(ring.Register(8 * kRingSize), 0);  // past the ring
}

// Makes an event with a fixed time. The model shows its year 26 as 2026, its day as 3 * 256 + 4
// and its seconds as 7 * 1000 + 8 = 7008.
TEventData Ev(uint8_t code, uint8_t uir = 0)
{
    TEventData e;
    e.Code = code;
    e.UirAddress = uir;
    e.Year = 26;
    e.Month = 3;
    e.Day = 4;
    e.Hours = 5;
    e.Minutes = 6;
    e.Seconds = 7;
    e.Milliseconds = 8;
    return e;
}

// Events already in a block's list when the model is built are not served. Events appended at the
// tail are not served either. Each event inserted at the head afterwards takes the next sequence,
// so here 0xB1 becomes 1 and 0xA3 becomes 2.
TEST(GatewayModel, ValuesOfTwoBlocks)
{
    TGlobalState state;
    {
        // The record count and the allocation are changed under RecordLock.
        std::lock_guard lock(state.RecordLock);
        state.EnsureAllocated(2);
        state.CbCount = 2;
    }
    TCbData& a = *state.Cb(0);
    TCbData& b = *state.Cb(1);
    a.Address = 1;
    b.Address = 2;
    a.Events.InsertAt(Ev(0xD1), 0);  // before the gateway: not served
    TGatewayModel model(state);
    a.Events.Append(Ev(0xD0));        // a journal record: not served
    a.Events.InsertAt(Ev(0xB1), 0);   // polled
    a.Events.InsertAt(Ev(0xA3, 7), 0);
    a.Uir[6].ChArc3 = 1;
    a.Uir[6].Present = 1;
    a.Uir[6].PollEnabled = 1;
    a.UirLinkLost[42] = 1;
    b.Uir[0].ChFault2 = 1;
    b.LinkLost = 1;
    b.Enabled = 0;
    a.FirstPollPending = 0;
    a.FramesSent = 0x12345678;
    a.FailCount = 51;

    EXPECT_FALSE(model.HasUnit(3));
    uint8_t in[8];
    // Each UIR has eight inputs starting at uir * 8. The two set bits here come from the flags set
    // on UIR 6 above.
    model.ReadInputs(1, 6 * 8, 8, in);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 8), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 1}));
    // The link-lost flag of UIR 42 is input 6 of its group of eight.
    model.ReadInputs(1, 42 * 8 + 6, 1, in);
    EXPECT_EQ(in[0], 1);
    model.ReadInputs(2, 0, 8, in);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 8), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
    uint8_t blk[7];
    model.ReadInputs(1, 400, 7, blk);  // arc with MTZ: "Дуга"; MTZ-1 flagged by the walk
    EXPECT_EQ(std::vector<uint8_t>(blk, blk + 7), (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0}));
    model.ReadInputs(2, 400, 7, blk);  // first poll pending: the tiles show nothing yet
    EXPECT_EQ(std::vector<uint8_t>(blk, blk + 7), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0}));

    uint16_t reg[10];
    // Register 100 is the newest sequence served (2 here) and 101 is the ring size. Unit 2 has
    // served no event, so its register 100 reads 0.
    model.ReadRegisters(1, 100, 2, reg);
    EXPECT_EQ(reg[0], 2);
    EXPECT_EQ(reg[1], kRingSize);
    // Slot 1 starts at 1000 + 8 * 1 = 1008, and slot 2 at 1016. Register 2 of slot 2 carries the
    // UIR address 7.
    model.ReadRegisters(1, 1008, 8, reg);  // sequence 1: the first polled, MTZ-1
    EXPECT_EQ(std::vector<uint16_t>(reg, reg + 8), (std::vector<uint16_t>{1, 0xB1, 0, 0, 2026, 3 * 256 + 4, 5 * 256 + 6, 7008}));
    model.ReadRegisters(1, 1016, 3, reg);
    EXPECT_EQ(std::vector<uint16_t>(reg, reg + 3), (std::vector<uint16_t>{2, 0xA3, 7}));
    // FramesSent is split into a high word at 200 and a low word at 201. FailCount is read at 209.
    model.ReadRegisters(1, 200, 10, reg);
    EXPECT_EQ(reg[0], 0x1234);
    EXPECT_EQ(reg[1], 0x5678);
    EXPECT_EQ(reg[8], 0);
    EXPECT_EQ(reg[9], 51);
    model.ReadRegisters(2, 100, 1, reg);
    EXPECT_EQ(reg[0], 0);

    b.FirstPollPending = 0;
    b.Events.InsertAt(Ev(0xE2, 1), 0);
    // The bits of unit 2 read here follow the event list. They are read again after each change to
    // it.
    model.ReadInputs(2, 402, 1, blk);  // "Отказ блока" at once: the list changed
    EXPECT_EQ(blk[0], 1);
    b.Events.InsertAt(Ev(0xD2), 0);  // a reset at the head clears it
    model.ReadInputs(2, 0, 8, in);
    model.ReadInputs(2, 402, 1, blk);
    EXPECT_EQ(blk[0], 0);
    model.ReadInputs(2, 0, 8, in);
    // Input 4 of UIR 0 on unit 2 was 1 earlier in this test and reads 0 after the reset at the
    // head.
    EXPECT_EQ(in[4], 0);
}

// ------------------------------------------------------- the server

class ServerRig {
public:
    // The log callback appends each line under m_ and wakes WaitLog. Members are constructed in
    // declaration order, so source_, m_, cv_ and log_ already exist when server_ is built with
    // them.
    explicit ServerRig(TServerOptions o)
        : server_(source_, Fix(o), [this](const std::string& l) {
              std::lock_guard lock(m_);
              log_.push_back(l);
              cv_.notify_all();
          })
    {
        std::string err;
        // The error text from Start is dropped. Tests check Started instead.
        started_ = server_.Start(err);
    }
    bool Started() const { return started_; }
    TGatewayServer& Server() { return server_; }
    // Waits (10 s at most) for a log line holding `text`, `times` of them.
    bool WaitLog(const std::string& text, size_t times = 1)
    {
        std::unique_lock lock(m_);
        // wait_for returns false if the count of matching lines is still short of times after 10
        // s.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t n = 0;
            for (const auto& l : log_)
                n += l.find(text) != std::string::npos;
            return n >= times;
        });
    }
    // Waits (20 s at most) until `done` holds, looking every 10 ms.
    template <class F>
    static bool WaitFor(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
    modbus_t* Connect()
    {
        // Fix makes the server bind port 0, so the real port comes from BoundPort.
        modbus_t* c = modbus_new_tcp("127.0.0.1", server_.BoundPort());
        if (c)
            modbus_set_response_timeout(c, 10, 0);  // a burst may see its first SYN dropped
        // A failed connect frees the context, so the caller only ever gets a usable context or
        // nullptr.
        if (c && modbus_connect(c) != 0) {
            modbus_free(c);
            return nullptr;
        }
        return c;
    }
    // A good client gets its answer.
    bool Answers(modbus_t* c)
    {
        uint16_t r[2] = {0, 0};
        modbus_set_slave(c, 2);
        // FakeSource gives unit 2 the values 20200 and 20201 at 200 and 201, so any other reply
        // fails.
        return modbus_read_input_registers(c, 200, 2, r) == 2 && r[0] == 200 + 20000 && r[1] == 201 + 20000;
    }

private:
    // Every rig listens on loopback at a port the system picks, whatever options the test passes.
    static TServerOptions Fix(TServerOptions o)
    {
        o.Host = "127.0.0.1";
        o.Port = "0";
        return o;
    }
    FakeSource source_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    TGatewayServer server_;
    bool started_ = false;
};

void Close(modbus_t* c)
{
    // The context must be closed before it is freed.
    modbus_close(c);
    modbus_free(c);
}

bool SendRaw(modbus_t* c, const std::vector<uint8_t>& bytes)
{
    // Writes straight to libmodbus's socket, bypassing its framing. The result is true only if one
    // send call took every byte; the int casts fit the Winsock signature.
    return ::send(modbus_get_socket(c), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                  0) == static_cast<int>(bytes.size());
}

TEST(GatewayServer, BadFramesCloseOnlyTheirConnection)
{
    TServerOptions o;
    o.FrameTimeoutMs = 200;
    ServerRig rig(o);
    ASSERT_TRUE(rig.Started());
    modbus_t* good = rig.Connect();
    ASSERT_NE(good, nullptr);
    ASSERT_TRUE(rig.Answers(good));

    modbus_t* half = rig.Connect();
    ASSERT_NE(half, nullptr);
    const auto frame = Read(1, 4, 100, 1);
    // Eight bytes are the whole header plus one PDU byte. After FrameTimeoutMs of 200 ms the
    // server gives up on the rest.
    ASSERT_TRUE(SendRaw(half, {frame.begin(), frame.begin() + 8}));
    EXPECT_TRUE(rig.Answers(good));  // while the half frame waits
    EXPECT_TRUE(rig.WaitLog("left: incomplete frame"));

    modbus_t* wrong = rig.Connect();
    ASSERT_NE(wrong, nullptr);
    // The frame has only two bytes after the function code. This passes the scan but fails the
    // parse, as in the table above.
    ASSERT_TRUE(SendRaw(wrong, Frame(1, {4, 0, 100})));  // a read two bytes short
    EXPECT_TRUE(rig.WaitLog("left: malformed frame"));
    modbus_t* alien = rig.Connect();
    ASSERT_NE(alien, nullptr);
    // The bytes read as a header with a non-zero protocol id, so the scan refuses them at once.
    // This is the second such log line.
    ASSERT_TRUE(SendRaw(alien, {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}));
    EXPECT_TRUE(rig.WaitLog("left: malformed frame", 2));

    EXPECT_TRUE(rig.Answers(good));
    for (modbus_t* c : {half, wrong, alien})
        Close(c);
    Close(good);
}

TEST(GatewayServer, ManyConnectionsOpenedAndDropped)
{
    TServerOptions o;
    o.MaxClients = 4;
    ServerRig rig(o);
    ASSERT_TRUE(rig.Started());
    modbus_t* good = rig.Connect();
    ASSERT_NE(good, nullptr);
    for (int i = 1; i <= 10000; ++i) {
        modbus_t* c = rig.Connect();
        ASSERT_NE(c, nullptr) << i;
        Close(c);
        // Clients stays within MaxClients even while connections come and go this fast.
        EXPECT_LE(rig.Server().Clients(), 4);
        if (i % 500 == 0) {
            EXPECT_TRUE(rig.Answers(good)) << i;  // served all along
        }
    }
    // Every one of them was let go (or refused while four were up), and
    // nothing of theirs is kept.
    // (some may still wait in the system's queue when the loop ends).
    EXPECT_TRUE(rig.WaitFor([&] {
        // Every connection, the good one included, counts once as accepted or refused: 10000 + 1.
        // At the end only the good one is left.
        return rig.Server().Accepted() + rig.Server().Refused() == 10001u && rig.Server().Clients() == 1;
    }));
    EXPECT_TRUE(rig.Answers(good));
    Close(good);
}

TEST(GatewayServer, ClientsBeyondTheLimitAreRefused)
{
    TServerOptions o;
    o.MaxClients = 2;
    ServerRig rig(o);
    ASSERT_TRUE(rig.Started());
    modbus_t* a = rig.Connect();
    modbus_t* b = rig.Connect();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(rig.Answers(a) && rig.Answers(b));
    modbus_t* c = rig.Connect();  // the TCP handshake completes; the server closes it
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(rig.WaitLog("refused: 2 clients connected"));
    // The read fails because the server has already closed the third connection.
    EXPECT_FALSE(rig.Answers(c));
    EXPECT_TRUE(rig.Answers(a));
    for (modbus_t* x : {a, b, c})
        Close(x);
}

TEST(GatewayServer, ClientThatNeverReadsIsDropped)
{
    TServerOptions o;
    o.SendTimeoutMs = 300;
    ServerRig rig(o);
    ASSERT_TRUE(rig.Started());
    modbus_t* good = rig.Connect();
    modbus_t* deaf = rig.Connect();
    ASSERT_TRUE(good && deaf);
    // 125 registers back for every 12 bytes sent: the answers fill both
    // sides' buffers long before the requests end.
    const uint8_t pdu[] = {1, 4, 0x03, 0xE8, 0, 125};
    int sent = 0;
    // The loop ends when a send fails or after 200000 requests.
    while (sent < 200000 && modbus_send_raw_request(deaf, pdu, sizeof pdu) > 0) {
        ++sent;
        if (sent % 5000 == 0) {
            EXPECT_TRUE(rig.Answers(good)) << sent;  // never held up by the deaf one
        }
    }
    EXPECT_TRUE(rig.WaitLog("left: answers not read"));
    EXPECT_TRUE(rig.Answers(good));
    Close(deaf);
    Close(good);
}

TEST(GatewayServer, IdleClientDroppedAndStopIsQuick)
{
    TServerOptions o;
    o.IdleTimeoutMs = 300;
    ServerRig rig(o);
    ASSERT_TRUE(rig.Started());
    modbus_t* idle = rig.Connect();
    ASSERT_NE(idle, nullptr);
    // With IdleTimeoutMs of 300 ms, a client that sends nothing is dropped.
    EXPECT_TRUE(rig.WaitLog("left: idle"));
    modbus_t* silent = rig.Connect();
    ASSERT_NE(silent, nullptr);
    ASSERT_TRUE(SendRaw(silent, {0, 1}));  // inside a frame when the stop comes
    // Both connects log "1 of 16" because the idle client had already been dropped when the silent
    // one came.
    ASSERT_TRUE(rig.WaitLog("connected (1 of 16)", 2));
    const auto t0 = std::chrono::steady_clock::now();
    rig.Server().Stop();
    // Stop must return within 2 s even though a connection is stuck partway through a frame.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(rig.WaitLog("left: gateway stopping"));
    EXPECT_FALSE(rig.Server().Running());
    Close(idle);
    Close(silent);
}

}  // namespace
