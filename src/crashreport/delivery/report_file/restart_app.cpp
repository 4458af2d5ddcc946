#include "crashreport/delivery/report_file/restart_app.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "crashreport/capture/catching/restart_app_handover.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

constexpr char OwnProgram[] = "/proc/self/exe";

bool ReadFull(int fd, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The program a command line's first word names: as it is with a "/", else the first executable
// file of that name on PATH (as it is when there is none, so the start fails with its reason).
std::string FindProgram(const std::string& word) {
    if (word.find('/') != std::string::npos) return word;
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        std::string candidate = colon > start ? list.substr(start, colon - start) : std::string(".");
        candidate += '/';
        candidate += word;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return word;
}

// The child between fork and exec: only async-signal-safe calls. It waits for the parent's word,
// leaves the parent's descriptors, signal settings and the forking thread's priority behind and
// becomes the new instance; when that fails, the reason goes back through the status pipe.
[[noreturn]] void RunHeldChild(int release, int status, const char* program, char* const* argv, int maxFd,
                               int nice) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The crash reporter's threads run at a raised priority; the new instance starts at the one
    // the program has.
    (void)::setpriority(PRIO_PROCESS, 0, nice);
    char go = 0;
    ssize_t n;
    while ((n = ::read(release, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) ::_exit(127); // the parent gave up
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execv(program, argv);
    const int error = errno;
    (void)!::write(status, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    int quotes = 0;
    for (const char c : commandLine) {
        if (c == '"') {
            if (++quotes == 3) {
                word += '"';
                quotes = 0;
            }
            continue;
        }
        if (quotes == 1) quoted = !quoted;
        quotes = 0;
        if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> CurrentArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

pid_t StartNewInstance(const WideString& commandLine, const TExceptHistory& history) {
    std::vector<std::string> args;
    std::string program;
    if (commandLine.empty()) {
        args = CurrentArguments();
        program = OwnProgram;
    } else {
        args = SplitCommandLine(WideToUtf8(commandLine));
        if (!args.empty()) program = FindProgram(args[0]);
    }
    if (args.empty()) return -1;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    rlimit files{};
    const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                          ? static_cast<int>(files.rlim_cur)
                          : 65536;

    // On Linux a priority is a thread's: the program's is its main thread's (whose id is the pid).
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0) nice = ::getpriority(PRIO_PROCESS, 0);

    int release[2], status[2];
    if (::pipe2(release, O_CLOEXEC) != 0) return -1;
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(release[0]);
        ::close(release[1]);
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) RunHeldChild(release[0], status[1], program.c_str(), argv.data(), maxFd, nice);
    ::close(release[0]);
    ::close(status[1]);
    if (child < 0) {
        ::close(release[1]);
        ::close(status[0]);
        return -1;
    }
    TRestartMapRec rec;
    rec.OldProcessId = static_cast<std::uint32_t>(::getpid());
    rec.History = history;
    const bool handedOver = WriteRestartHandOver(child, rec);
    (void)!::write(release[1], "g", 1);
    ::close(release[1]);
    // Nothing comes back when the exec worked (the pipe closed with it), else its errno.
    int error = 0;
    std::size_t got = 0;
    ReadFull(status[0], &error, sizeof error, got);
    ::close(status[0]);
    if (got == 0) return child;
    if (handedOver) RemoveRestartHandOver(child);
    ::waitpid(child, nullptr, 0);
    errno = error;
    return -1;
}

void RestartApplication(const WideString& commandLine, bool /*terminateAtOnce*/) {
    const pid_t child = StartNewInstance(commandLine, GetExceptHistory());
    if (child > 0) {
        // The name would outlive both processes when the new one never takes it (another program,
        // a start that fails early), so this one waits a little and then removes it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HandOverWaitMs);
        while (RestartHandOverExists(child) && std::chrono::steady_clock::now() < deadline &&
               ::waitpid(child, nullptr, WNOHANG) != child)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        RemoveRestartHandOver(child);
    }
    // Never through exit(): the destructors of statics would wait for threads the crash left
    // parked, and the program would hang half-ended while its successor waits for it.
    ::_exit(RestartExitCode);
}

void TerminateApplication() { ::_exit(CloseExitCode); }

} // namespace txdv::vel
