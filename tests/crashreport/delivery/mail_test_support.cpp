/*
 * Starts and ends the helper processes the delivery tests talk to, and reads back what they
 * recorded. Spawn launches each child with standard input from /dev/null. TServerProcess reads a
 * child's output through a pipe and keeps its lines until it prints READY; SmtpServers and
 * DnsServers parse those kept lines for their ports. Dnsmasq instead probes its UDP port until it
 * answers, and EndProcess ends and reaps each child with SIGTERM, then SIGKILL. Fake programs
 * written with WriteScript and RecordArgsLines leave an args file that RecordedArgs polls for,
 * while RunPython and CheckMail run the Python check scripts once.
 */
#include "mail_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "crashreport/delivery/mail/mail_fallbacks.h"

extern char** environ;

namespace txdv::vel::mailtest {

namespace {

// Uses the fixed system interpreter when it is present, otherwise leaves "python3" to the PATH
// lookup of posix_spawnp.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string Script(const std::string& name) { return std::string(TXDV_SCRIPTS_DIR) + "/" + name; }

// A UDP port free right now on 127.0.0.1 (for dnsmasq, which cannot be told to pick one).
std::uint16_t FreeUdpPort() {
    // Binding port 0 lets the kernel pick a free port, and getsockname reads which one. The socket
    // is closed before returning, so the port is only free at that moment, not reserved. The
    // result is 0 when bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Looks argv[0] up on PATH. With stdoutFd >= 0, standard output goes to that descriptor (dup2
// gives the child a copy without close-on-exec) and standard error is inherited; otherwise both go
// to /dev/null. The char pointers point into argv's strings, so argv must outlive the call.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // Sets pid to -1 on failure, so callers need only test for a negative value.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Polls with WNOHANG 200 times, 10 ms apart (about 2 s), then kills and reaps with a blocking
// wait. pid becomes -1 on every path that ends the child, so a second call, such as Stop followed
// by the destructor, returns at once.
void EndProcess(pid_t& pid) {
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

void WriteScript(const fs::path& p, const std::string& body) {
    WriteFile(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

// sed joins the lines of a multi-line argument with a literal backslash-n, so each argument stays
// on one line of the file. Writing name.tmp and then renaming it makes name.args appear only when
// complete, which RecordedArgs relies on because it reads as soon as the file exists.
std::string RecordArgsLines(const std::string& name) {
    return "d=\"$(dirname \"$0\")\"\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\" | sed ':x;N;$!bx;s/\\n/\\\\n/g'; done > \"$d/" + name + ".tmp\"\n"
           "mv \"$d/" + name + ".tmp\" \"$d/" + name + ".args\"\n";
}

// Polls every 10 ms for up to 60 s, then splits whatever ReadFile returns for the path into lines.
std::vector<std::string> RecordedArgs(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / (name + ".args");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> out;
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TServerProcess::~TServerProcess() { Stop(); }

void TServerProcess::Stop() { EndProcess(Pid); }

// The parent closes the write end right after spawning, so read returns 0 once the child closes
// its output or exits; that ends the wait early with false. Each poll waits at most 100 ms, so the
// deadline is rechecked regularly. Partial reads accumulate in pending until a newline arrives.
// "READY" itself is not stored, but later lines from the same chunk still reach Lines.
bool TServerProcess::Start(const std::vector<std::string>& argv, int waitMs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    Pid = Spawn(argv, fds[1]);
    ::close(fds[1]);
    if (Pid < 0) {
        ::close(fds[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::string pending;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "READY") ready = true;
            else Lines.push_back(line);
        }
    }
    ::close(fds[0]);
    return ready;
}

// Arguments are the output folder, one argument per mode, then the credentials and trickle delay.
// Each line printed before READY is read as "mode port", and lines that do not parse are skipped.
SmtpServers::SmtpServers(const std::vector<std::string>& modes, const std::string& user, const std::string& password,
                         int trickleMs) {
    std::vector<std::string> argv = {Python(), Script("smtp_test_server.py"), Dir.Path.string()};
    argv.insert(argv.end(), modes.begin(), modes.end());
    argv.insert(argv.end(), {"--user", user, "--password", password, "--trickle-ms", std::to_string(trickleMs)});
    Ready = process_.Start(argv);
    for (const std::string& line : process_.Lines) {
        std::istringstream in(line);
        std::string mode;
        int port = 0;
        if (in >> mode >> port) ports_[mode] = static_cast<std::uint16_t>(port);
    }
}

// An unknown mode gives port 0.
std::uint16_t SmtpServers::Port(const std::string& mode) const {
    const auto it = ports_.find(mode);
    return it == ports_.end() ? 0 : it->second;
}

// Counts up from msg-1.eml and stops at the first missing number, so a gap hides any later files.
std::vector<fs::path> SmtpServers::Messages() const {
    std::vector<fs::path> out;
    for (int n = 1;; ++n) {
        const fs::path p = Dir / ("msg-" + std::to_string(n) + ".eml");
        if (!fs::exists(p)) break;
        out.push_back(p);
    }
    return out;
}

std::string SmtpServers::AuthLog() const { return ReadFile(Dir / "auth.log"); }

DnsServers::DnsServers(const std::string& configJson) {
    Ready = process_.Start({Python(), Script("dns_test_server.py"), (Dir / "queries.log").string(), configJson});
    // The first line printed before READY is the port; std::stoi throws on a line that is not
    // numeric. Ready ends false when there is no line or the port is 0.
    if (Ready && !process_.Lines.empty()) Port = static_cast<std::uint16_t>(std::stoi(process_.Lines.front()));
    Ready = Ready && Port != 0;
}

std::vector<std::string> DnsServers::Log() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Dir / "queries.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Makes up to five attempts. A spawn failure returns at once with Ready false. Each attempt probes
// every 20 ms. If the child exits, taken to mean its port was taken, the next attempt picks a new
// port. A child that neither answers nor exits within 60 s is ended.
Dnsmasq::Dnsmasq(const std::vector<std::string>& mxDomains) {
    // The port is free when asked and taken a moment later; a lost race is tried again.
    for (int attempt = 0; attempt < 5 && !Ready; ++attempt) {
        Port = FreeUdpPort();
        std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--port=" + std::to_string(Port),
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                         "--no-hosts", "--conf-file=/dev/null", "--pid-file=", "--user=root",
                                         "--cache-size=0"};
        // One MX record per domain, with target localhost and preference 10.
        for (const std::string& d : mxDomains) argv.push_back("--mx-host=" + d + ",localhost,10");
        pid_ = Spawn(argv, -1);
        if (pid_ < 0) return;
        // Ready when it answers: a query of ours sent with the lookup would do, but a plain UDP
        // probe keeps this independent of the code under test. It answers or ends (its port was
        // taken) within moments; 60 s is a net for a loaded machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Ready && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(Port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A header-only query for the root: any reply means it listens.
            const unsigned char probe[17] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1};
            ::sendto(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{fd, POLLIN, 0};
            // Ready as soon as any datagram is readable within 50 ms; the reply's content is not
            // inspected.
            Ready = ::poll(&p, 1, 50) > 0;
            ::close(fd);
        }
        if (!Ready) EndProcess(pid_);
    }
}

Dnsmasq::~Dnsmasq() { EndProcess(pid_); }

TNetSetup TestSetup() {
    TNetSetup setup;
    setup.DnsServersGiven = true;
    setup.RootServers = {};
    // Every wait of a test that expects an answer ends with the answer; the limits are nets far
    // above what a loaded machine takes. A test that shows a limit at work sets its own.
    setup.ConnectTimeoutMs = 60000;
    setup.ReadTimeoutMs = 60000;
    setup.DnsTimeoutMs = 60000;
    setup.ReplyDeadlineMs = 60000;
    setup.ResolvConf = "/nonexistent";
    return setup;
}

std::string Json(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Non-empty input is written to input.json in a temporary folder and passed as the first argument,
// before args, rather than on standard input. Status is -1 when RunProgram reports that the run
// did not finish within the 60000 ms given.
PythonResult RunPython(const std::string& script, const std::vector<std::string>& args, const std::string& input) {
    TempDir dir;
    std::vector<std::string> argv = {Python(), Script(script)};
    if (!input.empty()) {
        WriteFile(dir / "input.json", input);
        argv.push_back((dir / "input.json").string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const TProgramResult run = RunProgram(argv, true, true, 60000);
    return {run.Finished ? run.ExitCode : -1, run.Output};
}

PythonResult CheckMail(const fs::path& message, const std::string& expectationsJson) {
    return RunPython("check_mail.py", {message.string()}, expectationsJson);
}

} // namespace txdv::vel::mailtest

int main(int argc, char** argv) {
    // Nothing in these tests may leave the machine: only loopback addresses and "localhost".
    txdv::vel::RestrictToLoopback();
    // RestrictToLoopback runs before any test is set up, so it applies to every test.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
