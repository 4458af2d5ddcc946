// The main of the tests that need a real X server: an Xvfb of their own (the display number it
// picks itself, -displayfd), a private runtime folder for the alert slots, a QApplication on the
// xcb platform, then the GoogleTest run. Xvfb is ended after the application has gone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

namespace {

class XvfbServer {
public:
    XvfbServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(fds[1], 3);  // dup2 clears close-on-exec
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (Pid > 0 && ::poll(&p, 1, 15000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) Display = ":" + number;
    }
    ~XvfbServer() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    std::string Display;

private:
    pid_t Pid = -1;
};

} // namespace

// On the xcb platform Qt talks to the session bus, and libdbus keeps a buffer it never frees: a leak
// of the system library, not of ours, that LeakSanitizer would otherwise count against every test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it) needs no server.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    XvfbServer server;
    if (server.Display.empty()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", server.Display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "txdv-xvfb.XXXXXX").string();
    if (::mkdtemp(runtime.data()) != nullptr) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int result;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
    return result;
}
