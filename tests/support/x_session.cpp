/*
 * Starts the X processes that GUI tests need and runs programs against them. XSession forks Xvfb,
 * which picks a free display number and writes it down a pipe, then may start openbox and wait
 * until it really manages windows; both are stopped, SIGTERM first and SIGKILL after, when the
 * session is destroyed. Child spawns a program on a given display, with its output captured in
 * files of a private temporary folder, and records its exit status once reaped. RunOnDisplay,
 * WaitForWindows and WindowManagerRunning run X tools such as xdotool and xprop to completion and
 * read what they print. Display_ stays empty when Xvfb or the window manager could not be brought
 * up.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace txdv::test {

namespace {

// The pointers exec wants into `texts`, ending with a null.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
    // The pointers stay valid only while `texts` lives and is not resized, which is why callers
    // keep their own copies alive until the spawn is done.
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Runs `args` with DISPLAY set; its standard output (stderr goes to /dev/null).
std::string RunWithDisplay(const std::vector<std::string>& args, const std::string& display) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except the write end duplicated onto its stdout,
    // so the read below sees end-of-file once the child exits.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    // Any inherited DISPLAY is dropped so that only the one appended after the loop is seen.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> envp = CStrings(env);
    // exec takes non-const char pointers, so the const arguments are copied first.
    std::vector<std::string> copy = args;
    std::vector<char*> argv = CStrings(copy);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[0]);
    return out;
}

// Sends SIGTERM, then polls 200 times at 10 ms (about two seconds) before SIGKILL and a blocking
// reap; pid is set to -1, so a second call does nothing.
void EndChild(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

std::string RunOnDisplay(const std::vector<std::string>& args, const std::string& display) {
    return RunWithDisplay(args, display);
}

std::vector<std::string> WaitForWindows(const std::string& display, const std::string& namePattern, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string out = RunWithDisplay({"xdotool", "search", "--onlyvisible", "--name", namePattern}, display);
        std::vector<std::string> ids;
        size_t pos = 0;
        // Splits the output at newlines and skips empty lines: "123\n456\n" gives {"123", "456"}.
        while (pos < out.size()) {
            const size_t end = out.find('\n', pos);
            const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (!line.empty()) ids.push_back(line);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        // A failing xdotool prints nothing, which looks the same as no matching window and ends
        // with an empty list at the deadline.
        if (!ids.empty() || std::chrono::steady_clock::now() >= deadline) return ids;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

Child::Child(const std::vector<std::string>& args, const std::string& display, const std::vector<std::string>& extraEnv) {
    char dir[] = "/tmp/txdv-child-XXXXXX";
    // With no folder for the output files, no process is started.
    if (::mkdtemp(dir) == nullptr) return;
    Dir_ = dir;
    std::vector<std::string> env;
    // A variable given in extraEnv replaces the inherited one (getenv would find the first).
    const auto given = [&](const std::string& entry) {
        for (const auto& e : extraEnv) {
            const std::size_t name = e.find('=');
            // Compares the name together with its '=', so a given "HOME=/y" replaces an inherited
            // "HOME=/x" but not "HOMEPATH=/x".
            if (name != std::string::npos && entry.compare(0, name + 1, e, 0, name + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // DISPLAY and QT_QPA_PLATFORM are always dropped, so with an empty display the child gets
        // neither and Qt chooses its own platform.
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && !given(entry))
            env.push_back(entry);
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    for (const auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp = CStrings(env);
    std::vector<std::string> copy = args;
    std::vector<char*> argv = CStrings(copy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null so the child never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (Dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (Dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // On failure Pid_ becomes -1, which Running treats as not running.
    if (::posix_spawnp(&Pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    // A child still alive is killed without warning and reaped, so no zombie outlives the object.
    if (Running()) {
        ::kill(Pid_, SIGKILL);
        ::waitpid(Pid_, nullptr, 0);
    }
    if (!Dir_.empty()) {
        ::unlink((Dir_ + "/stdout").c_str());
        ::unlink((Dir_ + "/stderr").c_str());
        ::rmdir(Dir_.c_str());
    }
}

bool Child::Running() {
    // Once the status is recorded it is kept, since waitpid on an already reaped pid would fail.
    if (Pid_ <= 0 || Status_ != -1) return false;
    int status = 0;
    if (::waitpid(Pid_, &status, WNOHANG) == Pid_) {
        // Shell-style status: the exit code itself, or 128 plus the signal, so a SIGSEGV (11)
        // gives 139.
        Status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int Child::Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Status_;
}

namespace {
std::string ReadWhole(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}
} // namespace

// Reads whatever the child has written so far; empty when the file cannot be opened.
std::string Child::Stdout() const { return ReadWhole(Dir_ + "/stdout"); }
std::string Child::Stderr() const { return ReadWhole(Dir_ + "/stderr"); }

bool WindowManagerRunning(const std::string& display) {
    const std::string out = RunWithDisplay({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, display);
    // An EWMH window manager sets this root property; xprop prints "window id #" only when it is
    // present.
    return out.find("window id #") != std::string::npos;
}

XSession::XSession(bool windowManager, const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    XvfbPid_ = ::fork();
    if (XvfbPid_ == 0) {
        ::dup2(fds[1], 3);  // dup2 clears close-on-exec
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each byte is awaited for at most 30 seconds; a failed fork leaves XvfbPid_ negative and
    // skips the reading.
    while (XvfbPid_ > 0 && ::poll(&p, 1, 30000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // No number means Xvfb did not start in time; Display_ stays empty for callers to check.
    if (number.empty()) return;
    Display_ = ":" + number;
    if (windowManager && !StartWindowManager()) {
        std::fprintf(stderr, "openbox did not take the screen %s\n", Display_.c_str());
        // An empty Display_ marks the session as unusable, though Xvfb keeps running until the
        // destructor.
        Display_.clear();
    }
}

bool XSession::StartWindowManager() {
    // openbox owns the screen well before it handles requests: a window mapped in between is never
    // managed. It runs its startup command once it does.
    std::string folder = (std::filesystem::temp_directory_path() / "txdv-openbox.XXXXXX").string();
    // mkdtemp rewrites the X's in place, which is why the path is held in a mutable string.
    if (::mkdtemp(folder.data()) == nullptr) return false;
    // Removes the marker folder on every return path.
    struct Remove {
        std::string Path;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(Path, ec);
        }
    } removeFolder{folder};
    const std::string ready = folder + "/ready";
    // openbox runs this command only once it handles requests, so the marker's existence means
    // windows mapped from then on get managed.
    const std::string startup = "touch " + ready;
    WmPid_ = ::fork();
    if (WmPid_ == 0) {
        ::setenv("DISPLAY", Display_.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (WmPid_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::exists(ready, ec) && WindowManagerRunning(Display_)) return true;
        // If openbox has already exited, it is reaped and the wait stops at once.
        if (::waitpid(WmPid_, nullptr, WNOHANG) == WmPid_) {
            WmPid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout WmPid_ keeps its value, so the destructor still ends openbox.
    return false;
}

XSession::~XSession() {
    // The window manager is ended before the X server it is connected to.
    EndChild(WmPid_);
    EndChild(XvfbPid_);
}

} // namespace txdv::test
