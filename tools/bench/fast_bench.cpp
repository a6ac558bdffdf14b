// kestrel-bench-fast: the normal and the fast pace of the link side by side,
// against kestrel-cbsim on a pseudo-terminal, each beside the wire-time
// limit: every byte both ways at 11 bits a character, plus for every
// exchange the block's turnaround and the fast pace's gap.
//
//   kestrel-bench-fast [--sim PATH] [--baud 9600,19200] [--repeat N]
//
// Measured per speed, normal then fast, in the same run: the 255-record
// journal fetch, the read of the four function tables and the read of the
// 11 UIR segments (these two N times, the mean). A benchmark, not a test:
// the figures depend on the machine.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/ComPort.h"
#include "link/Link.h"
#include "link/SerialDeviceOs.h"
#include "protocol/Protocol.h"
#include "state/Clock.h"
#include "state/UiHooks.h"

namespace {

using namespace kestrel;
using Clock = std::chrono::steady_clock;

#ifndef KESTREL_CBSIM_PATH
#define KESTREL_CBSIM_PATH "kestrel-cbsim"
#endif

// The block's answer turnaround, charged once per request frame in the wire-time limit; it must
// match the simulator's setting, or the limit and ratio are off by this much for every exchange.
constexpr uint32_t kTurnaroundMs = 5;  // kestrel-cbsim's default

// Counts the bytes both ways and the request frames.
class CountingDevice final : public ISerialDevice {
public:
    // Only a reference is held, so the wrapped device must outlive this object; every call except
    // Read and Write is passed straight through.
    explicit CountingDevice(ISerialDevice& inner) : inner_(inner) {}
    uint32_t Open(int32_t n) override { return inner_.Open(n); }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    uint32_t ApplyLineSettings(const LineSettings& s) override { return inner_.ApplyLineSettings(s); }
    void ApplyTimeouts(const PortTimeouts& t) override { inner_.ApplyTimeouts(t); }
    bool Read(uint8_t* b, size_t n, size_t& got, uint32_t& err) override
    {
        // Every byte the inner read reports in got is added to rx, whether the read succeeded or
        // not.
        const bool ok = inner_.Read(b, n, got, err);
        rx += got;
        return ok;
    }
    bool Write(const uint8_t* b, size_t n, uint32_t& err) override
    {
        // Only a successful write is counted, and each one counts as one frame, so the frame count
        // is the number of request writes and not of protocol messages.
        const bool ok = inner_.Write(b, n, err);
        if (ok) {
            tx += n;
            ++frames;
        }
        return ok;
    }
    // Called before each timed run, so tx, rx and frames hold the figures of that run alone.
    void Reset() { tx = rx = frames = 0; }
    size_t tx = 0, rx = 0, frames = 0;

private:
    ISerialDevice& inner_;
};

// Runs the simulator as a child process. The first line of its standard output names the
// pseudo-terminal; after that a thread keeps reading and dropping the rest.
class Sim {
public:
    // Returns false if the pipe or fork fails, or if the first output line is empty or not an
    // absolute path. The last case also covers a child whose execv failed.
    bool Start(const std::string& sim, uint32_t baud, const std::string& scenario, std::string& pty)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // The child's standard output becomes the pipe's write end. The parent keeps only the
            // read end.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args{sim, "--baud", std::to_string(baud), "--scenario", scenario};
            std::vector<char*> argv;
            for (std::string& s : args)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            // execv takes sim as a path and does no PATH search. The argument strings stay alive
            // in args until exec replaces the process.
            execv(sim.c_str(), argv.data());
            // Reached only when execv fails. The pipe then closes at once, the parent reads no
            // path, and Start returns false.
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        char c;
        // Reads one byte at a time, so nothing past the newline is taken from the pipe. Stops at
        // the newline or at end of input.
        while (read(out_, &c, 1) == 1 && c != '\n')
            pty += c;
        if (pty.empty() || pty[0] != '/')
            return false;
        // Keeps the pipe empty so the simulator never blocks writing output while the benchmark
        // runs. The thread ends when the child's write end closes.
        drain_ = std::thread([this] {
            char buf[512];
            while (read(out_, buf, sizeof buf) > 0) {
            }
        });
        return true;
    }
    // The child is killed and reaped before the drain thread is joined. Its exit closes the pipe,
    // which ends the thread's read loop; joining first would wait forever on a running child.
    ~Sim()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable())
            drain_.join();
        if (out_ >= 0)
            close(out_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::thread drain_;
};

// The fields are sums over the repeats until measure divides them. result keeps the last non-zero
// return code, and stays 0 if every run succeeded.
struct Figure {
    double ms = 0, limitMs = 0;
    int result = 0;
};

// Each comma-separated piece goes through atol and must be positive. An empty string yields no
// pieces and is rejected, so is a piece such as "abc" that parses to 0.
bool ParseBauds(const char* s, std::vector<uint32_t>& out)
{
    out.clear();
    std::stringstream in(s);
    for (std::string p; std::getline(in, p, ',');) {
        const long v = std::atol(p.c_str());
        if (v <= 0)
            return false;
        out.push_back(static_cast<uint32_t>(v));
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string simPath = KESTREL_CBSIM_PATH;
    std::vector<uint32_t> bauds{9600, 19200};
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value. v is null when the option is the last argument, and that
        // case falls to the usage message.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = v != nullptr;
        if (a == "--sim" && ok)
            simPath = v;
        else if (a == "--baud" && ok)
            ok = ParseBauds(v, bauds);
        else if (a == "--repeat" && ok)
            ok = (repeat = std::atoi(v)) > 0;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "usage: kestrel-bench-fast [--sim PATH] [--baud 9600,19200] [--repeat N]\n");
            return 2;
        }
        // Skips the value that the option just used.
        ++i;
    }
    // With SIGPIPE ignored, a write to a closed pipe or terminal returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp fills in the XXXXXX in place, so dir must be a writable array.
    char dir[] = "/tmp/kestrel-bench-fast-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string scenario = std::string(dir) + "/scenario.txt";
    std::ofstream(scenario) << "journal 255\nuir 1-43 poll=on output=on f=0,1,2 control=123\n";

    std::printf("%-22s %6s %-6s %10s %10s %7s %s\n", "what", "bit/s", "pace", "took, ms", "limit, ms", "ratio",
                "frames");
    // Each speed gets a new simulator started at that rate. The Sim destructor stops it at the end
    // of the iteration.
    for (uint32_t baud : bauds) {
        Sim sim;
        std::string pty;
        if (!sim.Start(simPath, baud, scenario, pty)) {
            std::fprintf(stderr, "kestrel-bench-fast: cannot start %s\n", simPath.c_str());
            return 1;
        }
        // The opener ignores the port number it is given and always returns the simulator's
        // pseudo-terminal.
        auto os = MakeOsSerialDevice([pty](int32_t) { return pty; });
        CountingDevice dev(*os);
        // fast 0 is the normal pace and 1 the fast one. Each pace gets new state, port and
        // protocol objects over the same counting device.
        for (int fast = 0; fast < 2; ++fast) {
            TGlobalState state;
            TComPort port(dev);
            IUiHooks hooks;
            TCbProtocol proto(state, port, SystemClock::Instance(), hooks);
            // Block 0's speed, parity and pace are set before OpenPortForCb, which opens the port
            // for that block.
            TCbData& rec = *state.Cb(0);
            rec.Baud = baud;
            rec.Parity = 0;
            rec.FastLink = fast;
            if (proto.OpenPortForCb(0) != 0) {
                std::fprintf(stderr, "kestrel-bench-fast: cannot open %s\n", pty.c_str());
                return 1;
            }
            // The same allowance per exchange is charged to both paces: the turnaround plus
            // FastGapMs at this speed.
            const double perExchangeMs = kTurnaroundMs + FastGapMs(static_cast<int32_t>(baud));
            // For each repeat, the limit is bytes × 11 × 1000 / baud plus frames × perExchangeMs.
            // For example, 1200 bytes at 9600 bit/s give 1375 ms, plus 20 frames at perExchangeMs
            // each. The time, the limit and the frame count are then averaged over the repeats.
            auto measure = [&](const char* what, int times, const std::function<int()>& run) {
                Figure f;
                size_t frames = 0;
                for (int t = 0; t < times; ++t) {
                    dev.Reset();
                    const auto t0 = Clock::now();
                    const int r = run();
                    f.ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    if (r != 0)
                        f.result = r;
                    f.limitMs += static_cast<double>(dev.tx + dev.rx) * 11.0 * 1000.0 / baud +
                                 static_cast<double>(dev.frames) * perExchangeMs;
                    frames += dev.frames;
                }
                f.ms /= times;
                f.limitMs /= times;
                // ratio is the measured time over the limit. The frame column is the integer mean
                // per run, and " (failed)" marks a figure whose last failing run returned a
                // non-zero code.
                std::printf("%-22s %6u %-6s %10.0f %10.0f %7.2f %zu%s\n", what, baud, fast ? "fast" : "normal", f.ms,
                            f.limitMs, f.ms / f.limitMs, frames / static_cast<size_t>(times),
                            f.result != 0 ? " (failed)" : "");
                std::fflush(stdout);
            };
            measure("journal, 255 records", 1, [&] {
                rec.Events.Clear();
                const int r = proto.ReqFetchJournal(0);
                // A fetch that returns 0 but does not leave exactly 255 records counts as failed,
                // with -100.
                return r != 0 ? r : (rec.Events.Count() == 255 ? 0 : -100);
            });
            measure("four function tables", repeat, [&] { return proto.ReqReadAllFuncTables(0, true); });
            measure("11 UIR segments", repeat, [&] { return proto.ReqReadUirConfig(0, true); });
            proto.ClosePortForCb(0);
            // FastFallenBack reports that the block went back to the normal pace during the fast
            // run.
            if (rec.FastFallenBack.load())
                std::printf("  (the block went back to the normal pace)\n");
        }
    }
    std::remove(scenario.c_str());
    rmdir(dir);
    return 0;
}
