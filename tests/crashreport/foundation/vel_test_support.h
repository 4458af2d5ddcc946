#pragma once
// Shared pieces of the foundation tests: a private folder, whole-file reads and writes, a server
// that never answers, and the outside checks of scripts/check_vel_foundation.py.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace txdv::vel::testkit {

namespace fs = std::filesystem;

// A folder of its own under the temp folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velfoundation.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) Path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!Path.empty()) fs::remove_all(Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return Path / name; }
    fs::path Path;
};

// A listening socket on 127.0.0.1 that nobody serves: the system takes connections (and what a
// client sends) into its queue, and nothing ever answers. Accept takes a connection from the
// queue. Fd is -1 when the socket could not be made.
class SilentListener {
public:
    SilentListener() {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Fd, 16) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            return;
        }
        Port = ntohs(address.sin_port);
    }
    ~SilentListener() { Close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // Closes the socket: the connections still queued are reset.
    void Close() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
    int Fd = -1;
    std::uint16_t Port = 0;
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

struct CommandResult {
    int Status = -1;
    std::string Output;
};

// Runs a shell command and collects what it prints.
inline CommandResult Run(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.Output.append(buf, n);
    r.Status = ::pclose(pipe);
    return r;
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A JSON string literal of an ASCII text, escaped as Python's json.dumps escapes it.
inline std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        const char* shortForm = c == '\b'   ? "\\b"
                                : c == '\f' ? "\\f"
                                : c == '\n' ? "\\n"
                                : c == '\r' ? "\\r"
                                : c == '\t' ? "\\t"
                                             : nullptr;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (shortForm != nullptr) {
            out += shortForm;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Runs scripts/check_vel_foundation.py with the Debian Python (a user-level python3 earlier on
// PATH may lack the cryptography package).
inline CommandResult Check(const std::string& arguments) {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return Run(python + " " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/check_vel_foundation.py") + " " + arguments);
}

} // namespace txdv::vel::testkit
