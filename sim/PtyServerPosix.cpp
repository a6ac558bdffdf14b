/*
 * Runs the simulated blocks behind a pseudo-terminal master in real time. The constructor builds
 * one block per configured address, attaches each block to the wire, and routes the wire's trace,
 * the blocks' events and the scenario's output to Print. OpenPty must succeed before Serve is
 * called. Serve polls the master and an optional command descriptor, feeds the PC's bytes into the
 * wire stamped with steady-clock microseconds, writes out answer bytes whose arrival time has
 * passed, and advances the scenario. The recursive mutex is handed to every block and is held
 * around all wire and scenario work in Serve, but not while poll waits.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "PtyServer.h"

namespace kestrel::sim {

namespace {

// Formats bytes as upper-case two-digit hex separated by single spaces, for example {0x01, 0xAB}
// gives "01 AB". The four-byte buffer fits " XX" plus its terminator.
std::string Hex(const std::vector<uint8_t>& b)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

}  // namespace

// Accepts "COMn" or "comn" (mixed case such as "Com3" is not stripped) or a bare number, then
// rebuilds the name without leading zeros: "com07" gives "COM7". "COM" alone is too short to
// strip, so it fails the digit test.
std::string NormalizeComName(const std::string& s)
{
    std::string digits = s;
    if (s.size() > 3 && (s.compare(0, 3, "COM") == 0 || s.compare(0, 3, "com") == 0))
        digits = s.substr(3);
    // At most three digits keeps atoi far from overflow, and a value such as "000" still reaches
    // the range check and is rejected there.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    const int n = std::atoi(digits.c_str());
    if (n < 1 || n > 255)
        return {};
    return "COM" + std::to_string(n);
}

// A non-empty XDG_CONFIG_HOME wins over HOME. HOME gets ".config" inserted, so both roots end in
// the same registry subtree.
std::string PortMappingFile(const std::string& comName)
{
    std::string root;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        root = std::string(x) + "/KestrelUtilite/registry";
    else if (const char* h = std::getenv("HOME"); h && *h)
        root = std::string(h) + "/.config/KestrelUtilite/registry";
    else
        return {};
    return root + "/Software/KestrelUtilite/Ports/" + comName;
}

// The scenario is given this server as its host, so its block and turnaround commands act on the
// blocks_ and wire_ set up below.
TPtyServer::TPtyServer(IClock& clock, const TPtyServerOptions& opt, FILE* out)
    : clock_(clock), opt_(opt), out_(out), scenario_(*this, clock)
{
    startUs_ = NowUs();
    wire_.SetTurnaroundUs(uint64_t{opt.TurnaroundMs} * 1000);
    wire_.SetMinGapUs(uint64_t{opt.MinGapMs} * 1000);
    for (uint8_t a : opt.Addresses) {
        TSimCbOptions o;
        o.Address = a;
        o.Line.Baud = opt.Baud;
        blocks_.push_back(std::make_unique<TSimCb>(clock_, mu_, o));
        TSimCb* cb = blocks_.back().get();
        wire_.Attach(cb);
        cb->SetOnEvent([this, a](const TSimEvent& e) {
            Print("CB " + std::to_string(a) + " event: " + DescribeEvent(e));
        });
    }
    wire_.SetTrace([this](const TTraceRecord& r) { OnTrace(r); });
    scenario_.SetOutput([this](const std::string& s) { Print(s); });
    // The blocks' clocks start at the host's local time.
    std::string reply;
    // The clocks are set through ordinary scenario commands only after every block is attached.
    // The text replies are thrown away.
    for (uint8_t a : opt.Addresses)
        scenario_.Command("cb " + std::to_string(a) + " clock now", reply);
}

TPtyServer::~TPtyServer()
{
    if (master_ >= 0)
        ::close(master_);
}

// Steady-clock time, separate from clock_. The wire's schedule and Print's timestamps use this,
// while the scenario uses clock_.NowMs().
uint64_t TPtyServer::NowUs() const
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void TPtyServer::Print(const std::string& line)
{
    // Seconds since construction with millisecond precision: 1500000 µs prints as "    1.500".
    const double t = static_cast<double>(NowUs() - startUs_) / 1e6;
    std::fprintf(out_, "%9.3f %s\n", t, line.c_str());
    std::fflush(out_);
}

void TPtyServer::OnTrace(const TTraceRecord& r)
{
    if (!opt_.Trace)
        return;
    // A record with ToPc false is the PC's own write. Every other record is one block's reaction
    // to a frame.
    if (!r.ToPc) {
        std::string s = "PC -> " + Hex(r.Bytes);
        if (opt_.CheckLine)
            s += " (" + std::to_string(r.Line.Baud) + " bit/s)";
        Print(s);
        return;
    }
    std::string s = "CB " + std::to_string(r.Address) + " <- " + SimCmdName(r.Cmd) + (r.Repeated ? " (repeated)" : "");
    s += r.Bytes.empty() ? ", no answer" : ", answers " + Hex(r.Bytes);
    Print(s);
}

bool TPtyServer::OpenPty(std::string& path, std::string& error)
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On failure the master may stay open; the destructor closes it because master_ is then
    // non-negative.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(master_);
    if (!name) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    path = name;
    // Raw mode stops the driver from echoing or translating bytes. Non-blocking mode lets Serve
    // read after poll without ever stalling on EAGAIN. A failing tcgetattr leaves the terminal's
    // settings as they were.
    termios t{};
    if (::tcgetattr(master_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool TPtyServer::LoadScenario(const std::string& text, std::string& error)
{
    // Scenario times are taken relative to clock_'s current milliseconds, under the same lock
    // Serve uses.
    std::lock_guard lk(mu_);
    return scenario_.Load(text, clock_.NowMs(), error);
}

std::vector<TSimCb*> TPtyServer::SimBlocks()
{
    std::vector<TSimCb*> v;
    for (auto& b : blocks_)
        v.push_back(b.get());
    return v;
}

void TPtyServer::SetTurnaroundMs(uint32_t ms)
{
    // Updating the option and the wire together keeps TurnaroundMs reporting the value the wire
    // schedules with.
    opt_.TurnaroundMs = ms;
    wire_.SetTurnaroundUs(uint64_t{ms} * 1000);
}

uint32_t TPtyServer::TurnaroundMs() const
{
    return opt_.TurnaroundMs;
}

void TPtyServer::HandleInput(const std::string& line)
{
    // Command replies go out without Print's timestamp.
    std::string reply;
    scenario_.Command(line, reply);
    if (!reply.empty()) {
        std::fprintf(out_, "%s\n", reply.c_str());
        std::fflush(out_);
    }
}

LineSettings TPtyServer::PcLine() const
{
    // Returned unchanged if the terminal's settings cannot be read.
    LineSettings s{opt_.Baud, 8, 2, 0};
    termios t{};
    if (::tcgetattr(master_, &t) != 0)
        return s;
    // A pseudo-terminal keeps the speed its user gave the slave side.
    struct {
        speed_t Code;
        int32_t Baud;
    } static const kSpeeds[] = {{B110, 110},     {B300, 300},     {B600, 600},       {B1200, 1200},
                                {B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200},
                                {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    const speed_t sp = ::cfgetospeed(&t);
    // A speed missing from the table leaves Baud at 0. Since SameLine compares speeds, no block at
    // a positive speed then hears the PC.
    s.Baud = 0;
    for (const auto& k : kSpeeds)
        if (k.Code == sp)
            s.Baud = k.Baud;
    // Only the speed: the pseudo-terminal driver forces 8 data bits without
    // parity whatever its user asks, so the framing cannot be seen here.
    return s;
}

void TPtyServer::Serve(const std::atomic<bool>& stop, int inFd)
{
    std::vector<uint8_t> buf(4096);
    // Starts as true, so a hangup seen before the PC's first byte clears nothing on the wire.
    bool slaveGone = true;
    while (!stop.load() && !scenario_.QuitRequested()) {
        // Sleep until the next answer byte is due, a scenario line is due,
        // or input arrives.
        int timeoutMs = 50;
        {
            std::lock_guard lk(mu_);
            const uint64_t now = NowUs();
            const uint64_t next = wire_.NextArrivalUs();
            if (next != std::numeric_limits<uint64_t>::max())
                timeoutMs = next <= now ? 0 : static_cast<int>(std::min<uint64_t>((next - now + 999) / 1000, 50));
            const uint64_t due = scenario_.NextDueMs();
            const uint64_t nowMs = clock_.NowMs();
            if (due != std::numeric_limits<uint64_t>::max())
                timeoutMs = std::min<int>(timeoutMs, due <= nowMs ? 0 : static_cast<int>(std::min<uint64_t>(due - nowMs, 50)));
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {inFd, POLLIN, 0}};
        const int nfds = inFd >= 0 ? 2 : 1;
        // EINTR from a signal falls through to the loop test, which sees the stop flag. Any other
        // poll error ends serving.
        if (::poll(fds, static_cast<nfds_t>(nfds), timeoutMs) < 0 && errno != EINTR)
            break;

        // Held for the whole rest of the pass, so reads, writes, commands and Advance do not
        // interleave with block activity that takes the same mutex.
        std::lock_guard lk(mu_);
        bool hangUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n > 0) {
                // Any successful read marks the terminal as held again, so the next hangup clears
                // the wire once more.
                slaveGone = false;
                if (opt_.CheckLine)
                    wire_.FromPc(buf.data(), static_cast<size_t>(n), NowUs(), PcLine());
                else
                    wire_.FromPcAnyLine(buf.data(), static_cast<size_t>(n), NowUs());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                hangUp = true;  // EIO: the last holder of the terminal closed it
            }
        }
        if (hangUp) {
            // Nobody holds the terminal: what was on its way is lost with the
            // PC's handle, as with a closed serial port.
            if (!slaveGone) {
                wire_.DropPending();
                wire_.ResetParsers();
                slaveGone = true;
            }
            // poll keeps reporting a hangup while nobody holds the slave, so this pause stops the
            // loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (wire_.Pending() > 0) {
            // Only bytes whose arrival time is already past are taken, at most one buffer's worth
            // per pass. Later bytes wait for the timeout computed above.
            const size_t n = wire_.ToPc(buf.data(), buf.size(), NowUs());
            size_t off = 0;
            while (off < n) {
                const ssize_t w = ::write(master_, buf.data() + off, n - off);
                if (w > 0) {
                    off += static_cast<size_t>(w);
                } else if (w < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;  // the terminal is gone or full: the bytes are lost
                }
            }
        }
        // POLLHUP is included so the end of input is noticed even when no data is left to read.
        if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char tmp[512];
            const ssize_t n = ::read(inFd, tmp, sizeof tmp);
            if (n <= 0) {
                // Clearing the local descriptor drops it from the next pass's poll. A final line
                // without a newline is still run as a command.
                inFd = -1;  // end of input: keep serving
                if (!inBuf_.empty())
                    HandleInput(std::exchange(inBuf_, {}));
            } else {
                inBuf_.append(tmp, static_cast<size_t>(n));
                // Each complete line is cut off the front of the buffer and run in order. A
                // trailing partial line waits for more input.
                for (size_t nl; (nl = inBuf_.find('\n')) != std::string::npos;) {
                    std::string l = inBuf_.substr(0, nl);
                    inBuf_.erase(0, nl + 1);
                    if (!l.empty() && l.back() == '\r')
                        l.pop_back();
                    HandleInput(l);
                }
            }
        }
        // Runs on every pass, including idle timeouts, so timed scenario lines fire close to when
        // they are due.
        scenario_.Advance();
    }
}

}  // namespace kestrel::sim
