#pragma once
// Servers the HTTP tests start and end: child programs in a process group of their own, their
// output in a file of a private folder, their port read from that output. The tests reach
// loopback only and no proxy of the environment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crashreport/delivery/mail/net_setup.h"
#include "crashreport/delivery/progress/progress_model.h"
#include "crashreport/delivery/web/win_http.h"

extern char** environ;

namespace txdv::vel::test {

// Found from the fixtures folder the build names, not from __FILE__: a compiler cache may have made
// that relative to the build folder.
inline const std::filesystem::path ServersDir =
    std::filesystem::path(TXDV_FIXTURES_DIR).parent_path() / "crashreport" / "delivery" / "servers";
inline constexpr char Python[] = "/usr/bin/python3";

// Loopback only for every client (the delivery tests' main says so too), and no proxy or CA file
// taken from the environment, in every test program that includes this.
class THttpTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        RestrictToLoopback();
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY", "TXDV_CA_FILE"})
            unsetenv(name);
    }
};
inline ::testing::Environment* const HttpTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new THttpTestEnvironment);

// A progress alert without a window that remembers every progress value with its phase.
class TRecordingProgress : public IProgressAlert {
public:
    WideString Title() const override { return {}; }
    void SetTitle(const WideString&) override {}
    int Progress() const override { return Model.Progress(); }
    void SetProgress(int value) override {
        Model.SetProgress(value);
        Seen.emplace_back(Model.CurrentPhase(), Model.Progress());
    }
    void AddPhase(const WideString& text, std::uint64_t weight) override { Model.AddPhase(text, weight); }
    void ClearPhases() override { Model.ClearPhases(); }
    void NextPhase() override { Model.NextPhase(); }
    int CurrentPhase() const override { return Model.CurrentPhase(); }
    void SetCurrentPhase(int index) override { Model.SetCurrentPhase(index); }
    void PumpMessages() override {}
    bool Display(TWindowHandle, bool) override { return false; }
    void Dismiss() override {}

    TProgressModel Model;
    std::vector<std::pair<int, int>> Seen;
};

// A private folder, removed with everything in it.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "txdv-http-XXXXXX").string();
        if (mkdtemp(pattern.data())) Path = pattern;
    }
    ~TTempFolder() {
        std::error_code ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, ec);
    }
    std::string File(const std::string& name) const { return (Path / name).string(); }
    std::filesystem::path Path;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program to its end; its exit code, its output (stdout and stderr) in output.
inline int RunProgram(std::vector<std::string> args, std::string& output, const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto argv = Argv(args);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    output = ReadFileText(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server child. Start waits until its output matches portPattern (first group: the port) or,
// with a given port, until that port takes connections; 60 s at most, a net for a loaded machine.
class TChildServer {
public:
    TChildServer() = default;
    TChildServer(const TChildServer&) = delete;
    ~TChildServer() { Stop(); }

    bool Start(std::vector<std::string> args, const std::string& logFile, const std::vector<std::string>& extraEnv = {},
               const std::string& portPattern = "PORT (\\d+)", int knownPort = 0) {
        Log = logFile;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        auto envp = Argv(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        auto argv = Argv(args);
        const int rc = posix_spawn(&Pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            Pid = 0;
            return false;
        }
        const std::regex pattern(portPattern);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (knownPort) {
                if (Connects(knownPort)) {
                    ServerPort = knownPort;
                    return true;
                }
            } else {
                std::smatch m;
                const std::string out = ReadFileText(logFile);
                if (std::regex_search(out, m, pattern)) {
                    ServerPort = std::stoi(m[1]);
                    return true;
                }
            }
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Stop() {
        if (Pid <= 0) return;
        kill(-Pid, SIGTERM);
        for (int i = 0; i < 150; ++i) {
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = 0;
    }

    int Port() const { return ServerPort; }
    std::string Output() const { return ReadFileText(Log); }

    static bool Connects(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    // A port nobody listens on now (bound and released).
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }

private:
    pid_t Pid = 0;
    int ServerPort = 0;
    std::string Log;
};

// A JSON string of UTF-8 text.
inline std::string Json(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The lines of a JSON-lines log.
inline std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// keepalive_drop.py: HTTP/1.1 keep-alive, one request answered per connection, the connection
// dropped without a word when the next request arrives on it (extra: --upstream, --store).
inline bool StartDroppingServer(TChildServer& server, const TTempFolder& temp, std::vector<std::string> extra = {}) {
    WriteFileText(temp.File("drop.log"), "");
    std::vector<std::string> args = {Python, (ServersDir / "keepalive_drop.py").string(), "--log", temp.File("drop.log")};
    args.insert(args.end(), extra.begin(), extra.end());
    return server.Start(args, temp.File("drop.out"));
}

// A request as keepalive_drop.py saw it.
struct TDropLogLine {
    std::string Path;
    bool Dropped = false;
    int Port = 0;
    long long ContentLength = -1, BodyLength = -1;
};
inline std::vector<TDropLogLine> DropLog(const TTempFolder& temp) {
    std::vector<TDropLogLine> out;
    const std::regex fields("\"path\": \"([^\"]*)\", \"content_length\": (\\d+), \"body_len\": (\\d+), "
                            "\"peer_port\": (\\d+), \"dropped\": (true|false)");
    for (const auto& line : LogLines(temp.File("drop.log"))) {
        std::smatch m;
        TDropLogLine entry;
        if (std::regex_search(line, m, fields)) {
            entry = {m[1], m[5] == "true", std::stoi(m[4]), std::stoll(m[2]), std::stoll(m[3])};
        }
        out.push_back(entry);
    }
    return out;
}

} // namespace txdv::vel::test
