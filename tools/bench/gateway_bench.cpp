// kestrel-bench-gateway: what the Modbus TCP gateway adds to the program.
//
//   kestrel-bench-gateway [--sim PATH] [--arcs N] [--clients N] [--seconds S]
//
// The real acquisition thread against kestrel-cbsim on a pseudo-terminal
// (one block, every UIR polled), the gateway in the same process, its
// clients libmodbus on the loopback.
//
// Latency: one client reads the 344 UIR inputs every 10 ms. N arcs are raised
// at random moments through the simulator's standard input; each is timed
// from the write of the command to the first answer showing its input set,
// against the bound of one visit cycle plus the poll exchange, both worked
// out from the waits measured in the same run (as kestrel-bench-acq does).
//
// Load: S seconds without clients, then S seconds with the clients (16 by
// default) each polling 100 times a second (inputs and the ring's head in
// turn). The visit cycle is the time between two event cycles of the block
// (median, and the mean from their count); the gateway's CPU time is the
// process's over the loaded span less the unloaded span's and less the
// clients' own threads'.
#include <sys/resource.h>

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AcqRig.h"
#include "SimProcess.h"
#include "gateway/GatewayModel.h"
#include "gateway/GatewayServer.h"

namespace {

using namespace kestrel;
using Clock = std::chrono::steady_clock;

#ifndef KESTREL_CBSIM_PATH
#define KESTREL_CBSIM_PATH "kestrel-cbsim"
#endif

// User plus system CPU time in seconds. who is RUSAGE_SELF for the whole process or RUSAGE_THREAD
// for the calling thread.
double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Nearest-rank percentile of a copy of v. Adding 0.999999 rounds the rank up: with 20 values p95
// gives rank 19, so v[18]; with 5 values p50 gives rank 3, the median. The clamp keeps p = 0 at
// rank 1. An empty vector yields 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, v.size());
    return v[rank - 1];
}

// Opens a TCP client to the gateway on the loopback, unit 1, with a 2 s response timeout. Returns
// nullptr if it cannot connect; the caller must close and free the context.
modbus_t* Connect(int port)
{
    modbus_t* c = modbus_new_tcp("127.0.0.1", port);
    if (!c)
        return nullptr;
    modbus_set_slave(c, 1);
    modbus_set_response_timeout(c, 2, 0);
    if (modbus_connect(c) != 0) {
        modbus_free(c);
        return nullptr;
    }
    return c;
}

// A client polling every `periodMs` until stopped.
struct Poller {
    // Set by Stop; the polling loop checks it before each request.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> answers{0}, failures{0};
    // The thread's own CPU time over its polling. It is written once when the loop ends, and stays
    // 0 if the connection failed.
    std::atomic<double> cpu{0};
    std::thread thread;

    // The thread captures this, so a Poller must stay at one address until Stop. That is why the
    // load clients are held through unique_ptr.
    template <class OnInputs>
    void Run(int port, int periodMs, bool alternate, OnInputs onInputs)
    {
        thread = std::thread([=, this] {
            modbus_t* c = Connect(port);
            if (!c) {
                // A failed connect counts one failure and ends the thread without polling.
                ++failures;
                return;
            }
            const double cpu0 = CpuSeconds(RUSAGE_THREAD);
            uint8_t bits[gateway::kUirInputsEnd];
            uint16_t regs[2];
            // next advances by whole periods from the start, so a slow answer does not shift later
            // polls. When a poll runs late, sleep_until returns at once and the loop catches up.
            auto next = Clock::now();
            for (uint64_t k = 0; !stop.load(); ++k) {
                next += std::chrono::milliseconds(periodMs);
                int rc;
                // With alternate set, even rounds read all the UIR inputs and odd rounds read the
                // two registers at kRegNewest. Otherwise every round reads the inputs.
                if (!alternate || k % 2 == 0) {
                    rc = modbus_read_input_bits(c, 0, gateway::kUirInputsEnd, bits);
                    // The callback runs only on a successful input read. It gets the time taken
                    // just after the answer arrived.
                    if (rc > 0)
                        onInputs(bits, Clock::now());
                } else {
                    rc = modbus_read_input_registers(c, gateway::kRegNewest, 2, regs);
                }
                if (rc > 0)
                    ++answers;
                else
                    ++failures;
                std::this_thread::sleep_until(next);
            }
            cpu = CpuSeconds(RUSAGE_THREAD) - cpu0;
            modbus_close(c);
            modbus_free(c);
        });
    }
    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string simPath = KESTREL_CBSIM_PATH;
    int arcs = 40, clients = 16, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sim" && i + 1 < argc)
            simPath = argv[++i];
        else if (a == "--arcs" && i + 1 < argc)
            arcs = std::atoi(argv[++i]);
        else if (a == "--clients" && i + 1 < argc)
            clients = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: kestrel-bench-gateway [--sim PATH] [--arcs N] [--clients N] [--seconds S]\n");
            return 2;
        }
    }
    bench::SimProcess sim;
    std::string pty;
    if (!sim.Start(simPath, 9600, 1, pty)) {
        std::fprintf(stderr, "kestrel-bench-gateway: cannot start %s\n", simPath.c_str());
        return 1;
    }
    sim.Command("uir 1-43 poll=on");
    sim.Command("mtz-wait on");
    bench::TAcqRig rig(pty, {1}, 9600);
    for (int u = 0; u < kUirCount; ++u)
        rig.state.Cb(0)->Uir[u].PollEnabled = 1;
    rig.thread.Start();
    // Waits up to 60 s for the first poll to finish. After the deadline the run goes on anyway.
    const auto startDeadline = Clock::now() + std::chrono::seconds(60);
    while (rig.state.Cb(0)->FirstPollPending != 0 && Clock::now() < startDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    gateway::TGatewayModel model(rig.state);
    gateway::TServerOptions so;
    // Port "0" lets the system pick a free port; BoundPort reads back the one actually bound.
    so.Port = "0";
    // Leaves two connections beyond the load clients; the latency watcher uses one of them.
    so.MaxClients = clients + 2;
    gateway::TGatewayServer server(model, so, {}, [&model] { model.Pull(); });
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "kestrel-bench-gateway: %s\n", error.c_str());
        return 1;
    }
    const int port = server.BoundPort();

    // ------------------------------------------------ latency
    std::atomic<int> target{-1};
    std::atomic<int64_t> seenAt{0};  // steady-clock ns of the first answer showing the target set
    // Steady-clock time of the first answer showing the target input clear again, used to wait out
    // each reset.
    std::atomic<int64_t> clearAt{0};
    Poller watcher;
    // Records only while a target is set. compare_exchange from 0 keeps only the first matching
    // answer; the main loop zeroes seenAt and clearAt before each phase.
    watcher.Run(port, 10, false, [&](const uint8_t* bits, Clock::time_point t) {
        const int k = target.load();
        if (k < 0)
            return;
        // Stored as a count of Clock::duration. Converting it back with the same duration type
        // keeps the value exact whatever the clock's unit is.
        const int64_t ns = t.time_since_epoch().count();
        if (bits[k] != 0) {
            int64_t zero = 0;
            seenAt.compare_exchange_strong(zero, ns);
        } else {
            int64_t zero = 0;
            clearAt.compare_exchange_strong(zero, ns);
        }
    });
    // Resets the wait and timing figures, so the bound is worked out from the waits of this phase
    // only.
    rig.sleeper.Reset();
    rig.timing.Reset();
    // The fixed seed gives the same gaps between arcs on every run.
    std::mt19937 rnd(4242u);
    std::uniform_int_distribution<int> gap(0, 1500);
    std::vector<double> lat;
    int lost = 0;
    for (int k = 0; k < arcs; ++k) {
        // UIRs are taken in turn, and the input number rises after each full round. For example, k
        // = kUirCount gives UIR 1 input 2, and the input goes back to 1 after three rounds.
        const int uir = 1 + k % kUirCount, input = 1 + (k / kUirCount) % 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(rnd)));
        // Cleared before the new target is set, so an answer about the previous arc cannot count.
        seenAt = 0;
        // Eight discrete inputs per UIR. For example, UIR 2 input 3 is bit 10.
        target = (uir - 1) * 8 + (input - 1);
        const auto t0 = Clock::now();
        sim.Command("arc " + std::to_string(uir) + " " + std::to_string(input) + " mtz 0");
        const auto deadline = t0 + std::chrono::seconds(5);
        // An arc still unseen after 5 s counts as lost and adds no latency.
        while (seenAt.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (seenAt.load() == 0)
            ++lost;
        else
            lat.push_back(std::chrono::duration<double, std::milli>(
                              Clock::time_point(Clock::duration(seenAt.load())) - t0)
                              .count());
        // Resets the simulator and waits up to 5 s for the input to read clear, so the next arc
        // starts from a cleared state.
        clearAt = 0;
        sim.Command("reset");
        const auto d2 = Clock::now() + std::chrono::seconds(5);
        while (clearAt.load() == 0 && Clock::now() < d2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        target = -1;
    }
    const auto fig = rig.timing.Figures();
    const double s10 = rig.sleeper.MeanMs(10), s20 = rig.sleeper.MeanMs(20);
    // Visit cycle model: four plain visits of s10 + CloseMs + s10 plus one polling visit of s10 +
    // OpenMs + CycleMs + s20. Example: s10 10, s20 20, close 3, open 4, cycle 30 give 4 × 23 + 64
    // = 156 ms. The exchange is (30 − 10) / 2 = 10, so the bound is 166 ms.
    const double plain = s10 + fig.CloseMs + s10, polling = s10 + fig.OpenMs + fig.CycleMs + s20;
    const double cycle = 4 * plain + polling;
    const double exchange = std::max(0.0, (fig.CycleMs - s10) / 2);
    const double bound = cycle + exchange;
    watcher.Stop();
    std::printf("latency, arc queued in the simulator -> its discrete input read (client polling every 10 ms):\n");
    std::printf("  %zu arcs (lost %d): p50 %.1f ms, p95 %.1f ms, max %.1f ms; bound %.1f ms = visit cycle %.1f + poll"
                " exchange %.1f; p95 - bound = %.1f ms (target <= 20)\n",
                lat.size(), lost, Percentile(lat, 50), Percentile(lat, 95),
                lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()), bound, cycle, exchange,
                Percentile(lat, 95) - bound);
    std::fflush(stdout);

    // ------------------------------------------------ load
    auto span = [&](const char* what, int n, double& medianMs, double& meanMs, double& cpu, uint64_t& answers,
                    uint64_t& failures, double& clientCpu) {
        // Each Poller holds atomics and a thread that captures it, so it cannot be moved;
        // unique_ptr keeps each one in place.
        std::vector<std::unique_ptr<Poller>> ps;
        for (int i = 0; i < n; ++i) {
            ps.push_back(std::make_unique<Poller>());
            ps.back()->Run(port, 10, true, [](const uint8_t*, Clock::time_point) {});
        }
        // Half a second for the clients to connect and settle before the timing figures and the
        // CPU baseline are taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rig.timing.Reset();
        const double c0 = CpuSeconds(RUSAGE_SELF);
        const auto w0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto f = rig.timing.Figures();
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        // The whole process's CPU over the span. This includes the acquisition thread and the
        // clients' threads, which are separated out after both spans.
        cpu = CpuSeconds(RUSAGE_SELF) - c0;
        medianMs = f.SeenPeriodMs;
        // Mean cycle is the wall time over the number of event cycles, and 0 when there were fewer
        // than two.
        meanMs = f.Cycles > 1 ? wall * 1000.0 / static_cast<double>(f.Cycles) : 0;
        answers = failures = 0;
        clientCpu = 0;
        for (auto& p : ps) {
            p->Stop();
            answers += p->answers.load();
            failures += p->failures.load();
            clientCpu += p->cpu.load();
        }
        std::printf("  %-22s visit cycle median %.2f ms, mean %.2f ms; process CPU %.3f s in %.1f s", what, medianMs,
                    meanMs, cpu, wall);
        if (n > 0)
            std::printf("; %llu answers (%.0f/s), %llu failed; clients' own CPU %.3f s",
                        static_cast<unsigned long long>(answers), static_cast<double>(answers) / wall,
                        static_cast<unsigned long long>(failures), clientCpu);
        std::printf("\n");
        std::fflush(stdout);
    };
    std::printf("load, %d s each:\n", seconds);
    double m0, a0, cpu0, cc0, m1, a1, cpu1, cc1;
    uint64_t ans0, f0, ans1, f1;
    // The span without clients runs first and gives the baseline for the loaded one.
    span("no client:", 0, m0, a0, cpu0, ans0, f0, cc0);
    span((std::to_string(clients) + " clients x 100/s:").c_str(), clients, m1, a1, cpu1, ans1, f1, cc1);
    // Gateway CPU is the loaded span's process CPU less the unloaded span's, less the clients' own
    // threads. Example: 2.10 − 1.20 − 0.60 = 0.30 s.
    const double gw = cpu1 - cpu0 - cc1;
    std::printf("  visit cycle growth: median %+.2f %%, mean %+.2f %% (target < 1 %%)\n", (m1 - m0) / m0 * 100.0,
                (a1 - a0) / a0 * 100.0);
    std::printf("  gateway CPU: %.3f s in %d s = %.2f %% of one core (%.1f us per request)\n", gw, seconds,
                gw / seconds * 100.0, ans1 > 0 ? gw / static_cast<double>(ans1) * 1e6 : 0.0);
    server.Stop();
    rig.thread.Stop();
    // Exit 0 only if no arc was lost and no loaded-span request failed.
    return lost == 0 && f1 == 0 ? 0 : 1;
}
