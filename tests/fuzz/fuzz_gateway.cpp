// The gateway's request handling fed arbitrary byte streams, as a client
// could send them: frames cut where the stream says, parsed and answered
// from the model of two blocks (their events, flags and rings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "gateway/GatewayModel.h"
#include "gateway/ModbusMap.h"

using namespace kestrel;
using namespace kestrel::gateway;

namespace {
TGlobalState& State()
{
    static TGlobalState* s = [] {
        auto* st = new TGlobalState;
        std::lock_guard lock(st->RecordLock);
        st->EnsureAllocated(2);
        st->CbCount = 2;
        st->Cb(0)->Address = 1;
        st->Cb(1)->Address = 2;
        st->Cb(0)->FirstPollPending = 0;
        return st;
    }();
    return *s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TGatewayModel model(State());
    // Some of the input becomes events, so the rings and the walk are fed too.
    if (size > 0 && data[0] == 0xEE && size >= 3) {
        TEventData e;
        e.Code = data[1];
        e.UirAddress = data[2];
        State().Cb(data[1] & 1)->Events.InsertAt(e, 0);
    }
    size_t at = 0;
    while (at < size) {
        const TFrameScan scan = ScanFrame(data + at, size - at);
        if (scan.Status != TFrameStatus::Complete)
            break;
        if (scan.Length < 8 || scan.Length > kMaxFrame || scan.Length > size - at)
            std::abort();
        TRequest req;
        if (ParseRequest(data + at, scan.Length, req)) {
            const TAnswer a = Answer(req, model);
            if (a.Exception == 0) {
                const size_t n = req.Function == kFnReadDiscreteInputs ? a.Bits.size() : a.Registers.size();
                if (n != req.Quantity || n == 0)
                    std::abort();
                for (uint8_t b : a.Bits)
                    if (b > 1)
                        std::abort();
            } else if (IsWriteFunction(req.Function) && a.Exception != kExIllegalFunction) {
                std::abort();  // nothing may ever be written
            }
        }
        at += scan.Length;
    }
    return 0;
}
