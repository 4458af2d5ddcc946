#pragma once
// Runs the start-up probe (startup_probe.cpp) as a child: its standard input stays open while
// the test looks at it, its lines are read with a time limit. A held probe waits before it runs
// the program, so the test can prepare what the probe finds at start-up under its pid. More
// arguments follow the mode; extraEnv ("NAME=value") adds to the environment or replaces what it
// names; its standard error goes to a file of its own when errFile is given.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace txdv::vel::testkit {

struct TProbeOptions {
    std::vector<std::string> Args;      // after the mode
    std::vector<std::string> ExtraEnv;
    std::string ErrFile;
};

class TStartupProbe {
public:
    TStartupProbe(const std::string& program, const std::string& mode, bool held = false,
                  const TProbeOptions& options = {}) {
        int in[2], out[2], gate[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(gate, O_CLOEXEC) != 0) return;
        // Everything the child needs is made before the fork: it only calls what is safe there.
        std::vector<std::string> args{program, mode};
        args.insert(args.end(), options.Args.begin(), options.Args.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = options.ExtraEnv;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& extra : options.ExtraEnv) replaced = replaced || extra.rfind(name + "=", 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int err = options.ErrFile.empty() ? -1 : ::open(options.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (err >= 0) ::dup2(err, 2);
            char c;
            if (held) (void)!::read(gate[0], &c, 1);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (err >= 0) ::close(err);
        ::close(in[0]);
        ::close(out[1]);
        ::close(gate[0]);
        stdin_ = in[1];
        stdout_ = out[0];
        gate_ = gate[1];
    }
    ~TStartupProbe() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            Finish();
        }
        for (int fd : {stdin_, stdout_, gate_})
            if (fd >= 0) ::close(fd);
    }
    TStartupProbe(const TStartupProbe&) = delete;
    TStartupProbe& operator=(const TStartupProbe&) = delete;

    pid_t Pid() const { return pid_; }
    // Lets a held probe run.
    void Release() {
        (void)!::write(gate_, "g", 1);
        ::close(gate_);
        gate_ = -1;
    }
    // The probe's next line (the first is "ready ..."), empty when it gives none within waitMs
    // (a net: the probe writes it in a second) or has ended.
    std::string NextLine(int waitMs = 60000) {
        while (pending_.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return {};
            char buffer[256];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string line = pending_.substr(0, pending_.find('\n'));
        pending_.erase(0, line.size() + 1);
        return line;
    }
    std::string ReadyLine(int waitMs = 60000) { return NextLine(waitMs); }
    // Waits up to waitMs for the probe to end by itself (its output closes); its wait status, or
    // -1 when it still runs (the destructor kills it).
    int WaitForEnd(int waitMs) {
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return -1;
            char buffer[256];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        return Finish();
    }
    // Closes its input and waits for it; its wait status.
    int Finish() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (status_ < 0 && pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return status_;
    }

    // What /proc says of the probe while it runs.
    std::vector<std::string> Tasks() const {
        std::vector<std::string> tasks;
        const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (e->d_name[0] != '.') tasks.emplace_back(e->d_name);
            ::closedir(dir);
        }
        return tasks;
    }
    std::string StatusLine(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + ":", 0) == 0) return line;
        return {};
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, gate_ = -1;
    int status_ = -1;
    std::string pending_;
};

} // namespace txdv::vel::testkit
