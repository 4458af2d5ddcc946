#pragma once
// Runs the start-up probe (startup_probe.cpp) as a child: its standard input stays open while
// the test looks at it, its "ready" line is read with a time limit. A held probe waits before
// it runs the program, so the test can prepare what the probe finds at start-up under its pid.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace txdv::vel::testkit {

class TStartupProbe {
public:
    TStartupProbe(const std::string& program, const std::string& mode, bool held = false) {
        int in[2], out[2], gate[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(gate, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            char c;
            if (held) (void)!::read(gate[0], &c, 1);
            ::execl(program.c_str(), program.c_str(), mode.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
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
    // The probe's first line ("ready ..."), empty when it gives none within waitMs.
    std::string ReadyLine(int waitMs = 20000) {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) return {};
            char buffer[256];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) return {};
            line.append(buffer, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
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
};

} // namespace txdv::vel::testkit
