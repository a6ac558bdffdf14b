// The event archive's figures:
//  - a flooding block: event cycles of 255 events each against the
//    in-process simulated block (the link paced on a virtual clock standing
//    for the 9600 bit/s bus), without and with the archive; the cycle is the
//    bus time plus the processor time the cycle took, so the change is what
//    the archive adds to what the operator waits for;
//  - the writer's own throughput, records pushed as fast as they go;
//  - the timeline's first screen with N events (1 000 000 by default) and
//    the file's size per million events.
// kestrel-bench-archive [N] [DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SimBus.h"
#include "archive/Archive.h"
#include "archive/ArchiveFill.h"
#include "archive/ArchiveSink.h"
#include "link/ComPort.h"
#include "protocol/Protocol.h"
#include "state/Clock.h"
#include "state/Model.h"
#include "state/UiHooks.h"

using namespace kestrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct FloodResult {
    double busMs = 0, cpuMs = 0;
    long events = 0;
};

// `cycles` event cycles of a block that always has 255 events waiting.
FloodResult Flood(int cycles, IEventSink* sink)
{
    VirtualClock clock;
    sim::SimBus bus(clock);
    sim::TSimCbOptions so;
    so.Address = 1;
    sim::TSimCb& block = bus.Attach(1, so);
    TGlobalState state;
    state.EnsureAllocated(1);
    state.CbCount = 1;
    state.Cb(0)->Address = 1;
    state.Cb(0)->PortNumber = 1;
    state.EventSink = sink;
    IUiHooks hooks;
    TComPort port(bus);
    TCbProtocol protocol(state, port, clock, hooks);
    protocol.OpenPortForCb(0);
    FloodResult r;
    for (int c = 0; c < cycles; ++c) {
        // Each its own stamp, a millisecond apart, as a real block's would be.
        for (int i = 0; i < kMaxEventsPerCycle; ++i) {
            const int k = c * kMaxEventsPerCycle + i;
            block.RaiseEvent(sim::TSimEvent{0xC0, 0, static_cast<uint8_t>(k % 64), 0, 1'000'000'000LL + k});
        }
        const uint64_t bus0 = clock.NowMs();
        const auto t0 = Clock::now();
        protocol.ReqEventCycle(0);
        r.cpuMs += MsSince(t0);
        r.busMs += static_cast<double>(clock.NowMs() - bus0);
    }
    r.events = state.Cb(0)->Events.Count();
    state.EventSink = nullptr;
    return r;
}

std::uintmax_t SizeOf(const std::string& db)
{
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm"})
        if (fs::exists(db + s, ec))
            n += fs::file_size(db + s, ec);
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    const long long n = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "kestrel-bench-archive";
    fs::remove_all(dir);
    fs::create_directories(dir);

    // --- a flooding block
    const int cycles = 40;
    const FloodResult off = Flood(cycles, nullptr);
    const std::string floodDb = (dir / "flood.db").string();
    TArchive flood({floodDb, 1'000'000, 100'000, {}});
    flood.Start();
    TArchiveSink sink(&flood);
    const auto f0 = Clock::now();
    const FloodResult on = Flood(cycles, &sink);
    flood.Flush(60'000);
    const double floodWall = MsSince(f0);
    flood.Stop();
    const double cycleOff = (off.busMs + off.cpuMs) / cycles, cycleOn = (on.busMs + on.cpuMs) / cycles;
    std::printf("flooding block: %d cycles of %d events at 9600 bit/s (bus time virtual)\n", cycles, kMaxEventsPerCycle);
    std::printf("  cycle without the archive %.1f ms (bus %.1f + processor %.2f), with it %.1f ms (processor %.2f): "
                "%+.3f %%\n",
                cycleOff, off.busMs / cycles, off.cpuMs / cycles, cycleOn, on.cpuMs / cycles,
                (cycleOn / cycleOff - 1.0) * 100.0);
    std::printf("  archived %llu of %ld events, %llu dropped; all written %.0f ms after the first\n",
                static_cast<unsigned long long>(flood.Committed()), on.events,
                static_cast<unsigned long long>(flood.Dropped()), floodWall);

    // --- the writer alone
    {
        const std::string db = (dir / "writer.db").string();
        TArchive a({db, 10'000'000, 1'000'000, {}});
        a.Start();
        const long long pushes = 200'000;
        const auto t0 = Clock::now();
        for (long long i = 0; i < pushes; ++i) {
            TArchiveEvent e;
            e.CbAddress = 1 + static_cast<int>(i % 4);
            e.CbName = "ЦБ";
            e.Event.Code = 0xC0;
            e.Event.Outputs = static_cast<uint8_t>(i % 64);
            e.DevMs = 1'800'000'000'000 + i;
            e.PcMs = e.DevMs;
            a.Push(e);
        }
        a.Flush(120'000);
        const double ms = MsSince(t0);
        std::printf("writer: %lld events committed in %.0f ms = %.0f events/s (%llu dropped)\n",
                    static_cast<long long>(a.Committed()), ms, static_cast<double>(a.Committed()) / ms * 1000.0,
                    static_cast<unsigned long long>(a.Dropped()));
    }

    // --- a large archive
    const std::string big = (dir / "events.db").string();
    const int64_t last = 1'800'000'000'000;
    auto t0 = Clock::now();
    if (FillArchive(big, n, 8, last, 1000) != 0) {
        std::fprintf(stderr, "kestrel-bench-archive: cannot fill %s\n", big.c_str());
        return 1;
    }
    const double fillMs = MsSince(t0);
    {
        TArchive a({big, n, 16, {}});  // the program's open, checkpoint at close
        a.Start();
    }
    const std::uintmax_t bytes = SizeOf(big);
    std::printf("archive of %lld events: filled in %.0f ms; %.1f MB, %.1f MB per million, %.0f bytes per event\n", n,
                fillMs, static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e6 * 1e6 / static_cast<double>(n),
                static_cast<double>(bytes) / static_cast<double>(n));
    struct Q {
        const char* name;
        TArchiveFilter f;
    } queries[] = {
        {"everything", {}},
        {"one block", [] { TArchiveFilter f; f.CbAddress = 3; return f; }()},
        {"arcs of one block", [] { TArchiveFilter f; f.CbAddress = 3; f.Kinds = kKindArc; return f; }()},
        {"block time", [] { TArchiveFilter f; f.BlockTime = true; return f; }()},
    };
    for (Q& q : queries) {
        double best = 1e9, worst = 0;
        size_t rows = 0;
        for (int rep = 0; rep < 5; ++rep) {
            t0 = Clock::now();
            TArchiveReader r;
            r.Open(big);
            int64_t latest = 0;
            r.LatestMs(q.f.BlockTime, latest);
            TArchiveFilter f = q.f;
            f.HasFrom = true;
            f.FromMs = latest - 86'400'000;
            rows = r.Page(f, nullptr, 200).size();
            const double ms = MsSince(t0);
            best = std::min(best, ms);
            worst = std::max(worst, ms);
        }
        std::printf("  first screen (open, latest, 200 rows of the last day), %s: %.2f ms best, %.2f ms worst of 5"
                    " (%zu rows)\n",
                    q.name, best, worst, rows);
    }
    fs::remove_all(dir);
    return 0;
}
