/*
 * Starts kestrel-cbsim as a child over two pipes, reads the pseudo-terminal path that it prints
 * first, and then drains its output on a thread so that its writes never stall. Command only works
 * after a successful Start. The destructor sends quit, terminates and reaps the child, closes the
 * input pipe, joins the drainer, and only then closes the output pipe.
 */
#pragma once
// kestrel-cbsim as a child of a benchmark (POSIX).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::bench {

// kestrel-cbsim as a child: its standard input is ours to write, its output
// is drained by a thread so that it never blocks on a full pipe.
class SimProcess {
public:
    bool Start(const std::string& sim, uint32_t baud, int blocks, std::string& ptyPath)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        // In the child the pipe ends are moved onto standard input and output and all four
        // originals are closed; if execv fails, the child exits with 127.
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            // With blocks = 3 the arguments end "--address 1 2 3".
            std::vector<std::string> args{sim, "--baud", std::to_string(baud), "--address"};
            for (int a = 1; a <= blocks; ++a)
                args.push_back(std::to_string(a));
            std::vector<char*> argv;
            for (std::string& s : args)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(sim.c_str(), argv.data());
            _exit(127);
        }
        // The parent drops the child's ends, so the drainer reads end of file once the child is
        // gone.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        // The first line is the terminal's path.
        std::string line;
        char c;
        // One byte at a time, so that nothing past the newline is consumed; a first line that does
        // not begin with '/' counts as a failure.
        while (read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        if (line.empty() || line[0] != '/')
            return false;
        ptyPath = line;
        drain_ = std::thread([this] {
            char buf[512];
            while (read(out_, buf, sizeof buf) > 0) {
            }
        });
        return true;
    }
    void Command(const std::string& line)
    {
        const std::string l = line + "\n";
        if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            std::fprintf(stderr, "cannot write to the simulator\n");
    }
    ~SimProcess()
    {
        if (pid_ > 0) {
            Command("quit");
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (in_ >= 0)
            close(in_);
        // Joined after waitpid, because the child's exit closes the last write end and ends the
        // drainer's read loop.
        if (drain_.joinable())
            drain_.join();
        if (out_ >= 0)
            close(out_);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::thread drain_;
};

}  // namespace kestrel::bench
