// The real editor crashed in a child process, under a window manager: the box's restart and close
// buttons end it at once with 2 and 1, from the box in the process, the helper's box and the freeze
// box alike, and a restart brings up a new editor at the priority the old one had.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using txdv::test::Child;
using txdv::test::RunOnDisplay;
using txdv::test::WaitForWindows;
using Clock = std::chrono::steady_clock;

constexpr char EditorTitle[] = "^TXD Vostrane";
// From the click: the old editor gone, the new one's window on the screen. On a quiet machine that
// takes 0.1-0.3 s and 0.3-1.4 s, and about as much in the sanitizers' build; each test below takes
// 4-8 s there alone. What the limits are to catch takes a minute (the new instance's wait for a
// hung old one), so they stay below that and far above what a loaded machine takes.
constexpr long EndLimitMs = 45000;
constexpr long NewWindowLimitMs = 50000;
// Safety nets for what must come: a box, an end, a new window.
constexpr int NetMs = 120000;

// The box's caption is the program's name.
constexpr char BoxTitle[] = "^txdvostrane_reporter_restart$";

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// The nice value of a process's main thread, from /proc (field 19); -100 when it is gone.
int NiceOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return -100;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
        if (i == 19) return std::stoi(field);
    }
    return -100;
}

pid_t WindowPid(const std::string& display, const std::string& window) {
    const std::string out = RunOnDisplay({"xdotool", "getwindowpid", window}, display);
    return out.empty() ? -1 : static_cast<pid_t>(std::stol(out));
}

// An editor window of a process other than `old`, waiting up to `timeoutMs`; its pid or -1.
pid_t WaitForNewEditor(const std::string& display, pid_t old, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (const std::string& id : WaitForWindows(display, EditorTitle, 0)) {
            const pid_t pid = WindowPid(display, id);
            if (pid > 0 && pid != old) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return -1;
}

// Processes that became ours when the crashed editor ended (the helper, the new instance):
// ended and reaped by pid, so nothing outlives the test. Whether it had ended by itself (within
// the net) before it was killed.
bool EndOrphan(pid_t pid, bool kill) {
    if (pid <= 0) return false;
    if (kill) ::kill(pid, SIGKILL);
    bool ended = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(NetMs);
    while (!(ended = ::waitpid(pid, nullptr, WNOHANG) == pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ended && !kill;
}

// Each kind of crash is a test of its own: the crash of a worker thread (the box is the process's
// own), of the GUI thread and a frozen GUI thread (the helper shows the box).
class RestartEditorTest : public testing::TestWithParam<const char*> {
protected:
    // A restarted editor is the crashed one's child; once that one ends, it comes to us.
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void SetUp() override {
        char dir[] = "/tmp/txdv-restart-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        Home = dir;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Home, ec);
    }

    // The editor, crashed as `kind` says once its window is up, and its box.
    struct TCrashed {
        std::unique_ptr<Child> Editor;
        std::string Box;
        pid_t BoxPid = -1;
        int Nice = 0;
    };
    TCrashed Crash(const std::string& display, const std::string& kind, const char* program = TXDV_RESTART_EDITOR_PATH,
                   const char* boxTitle = BoxTitle) {
        TCrashed c;
        const std::string trigger = Home + "/crash";
        std::ofstream(trigger) << kind << "\n";
        // A crashed editor leaves its private temporary folder behind: it goes with Home.
        fs::create_directories(Home + "/tmp");
        c.Editor = std::make_unique<Child>(std::vector<std::string>{program}, display,
                                           std::vector<std::string>{"HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/config",
                                                                    "XDG_DATA_HOME=" + Home + "/data", "TMPDIR=" + Home + "/tmp",
                                                                    "TXDV_TEST_CRASH_FILE=" + trigger});
        if (!c.Editor->Started()) return c;
        c.Nice = NiceOf(c.Editor->Pid());
        // The freeze box comes after the watch's time-out (3 s) has run out.
        const auto boxes = WaitForWindows(display, boxTitle, NetMs);
        if (boxes.size() != 1) return c;
        c.Box = boxes[0];
        c.BoxPid = WindowPid(display, c.Box);
        return c;
    }

    std::string Home;
};

void Press(const std::string& display, const std::string& window, const std::string& keys) {
    RunOnDisplay({"xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", keys}, display);
}

TEST_P(RestartEditorTest, RestartFromTheBoxEndsTheOldAtOnceAndBringsUpTheNew) {
    const std::string display = ::getenv("DISPLAY");
    const std::string kind = GetParam();
    const bool inProcess = kind == "worker-fault";
    TCrashed crashed = Crash(display, kind);
    ASSERT_FALSE(crashed.Box.empty()) << crashed.Editor->Stderr();
    const pid_t old = crashed.Editor->Pid();
    EXPECT_EQ(crashed.BoxPid == old, inProcess);

    Press(display, crashed.Box, "alt+r");
    const auto pressed = Clock::now();
    const int code = crashed.Editor->Wait(NetMs);
    const long endedMs = Ms(Clock::now() - pressed);
    const pid_t fresh = WaitForNewEditor(display, old, NetMs);
    const long newMs = Ms(Clock::now() - pressed);
    std::printf("%s: the old editor ended after %ld ms, the new window came after %ld ms\n", kind.c_str(), endedMs, newMs);
    EXPECT_EQ(code, 2) << crashed.Editor->Stderr();
    EXPECT_LE(endedMs, EndLimitMs);
    ASSERT_GT(fresh, 0) << crashed.Editor->Stderr();
    EXPECT_LE(newMs, NewWindowLimitMs);
    // Started at the editor's own priority, not at the raised one of the thread that restarted.
    EXPECT_EQ(NiceOf(fresh), crashed.Nice);
    // The old editor never reached its static destructors (Qt says so when they stop its threads).
    EXPECT_EQ(crashed.Editor->Stderr().find("QObject::killTimer"), std::string::npos) << crashed.Editor->Stderr();
    // The helper's box went with the editor it was for.
    if (!inProcess) {
        EXPECT_TRUE(EndOrphan(crashed.BoxPid, false));
    }
    EXPECT_TRUE(WaitForWindows(display, BoxTitle, 0).empty());
    EndOrphan(fresh, true);
}

TEST_P(RestartEditorTest, CloseFromTheBoxEndsTheEditorAtOnceWithOne) {
    const std::string display = ::getenv("DISPLAY");
    const std::string kind = GetParam();
    TCrashed crashed = Crash(display, kind);
    ASSERT_FALSE(crashed.Box.empty()) << crashed.Editor->Stderr();
    const pid_t old = crashed.Editor->Pid();
    Press(display, crashed.Box, "alt+c");
    const auto pressed = Clock::now();
    const int code = crashed.Editor->Wait(NetMs);
    const long endedMs = Ms(Clock::now() - pressed);
    std::printf("%s: the editor ended after %ld ms\n", kind.c_str(), endedMs);
    EXPECT_EQ(code, 1) << crashed.Editor->Stderr();
    EXPECT_LE(endedMs, EndLimitMs);
    EXPECT_EQ(crashed.Editor->Stderr().find("QObject::killTimer"), std::string::npos) << crashed.Editor->Stderr();
    if (crashed.BoxPid != old) {
        EXPECT_TRUE(EndOrphan(crashed.BoxPid, false));
    }
    // Nothing came back.
    EXPECT_EQ(WaitForNewEditor(display, old, 0), -1);
}

TEST_P(RestartEditorTest, AutomaticRestartEndsTheOldAtOnceAndBringsUpTheNew) {
    // Nobody presses anything: the box's countdown on its restart button runs out.
    const std::string display = ::getenv("DISPLAY");
    const std::string kind = GetParam();
    TCrashed crashed = Crash(display, kind, TXDV_AUTO_RESTART_EDITOR_PATH, "^txdvostrane_reporter_autorestart$");
    ASSERT_FALSE(crashed.Box.empty()) << crashed.Editor->Stderr();
    const pid_t old = crashed.Editor->Pid();
    const auto shown = Clock::now();
    const int code = crashed.Editor->Wait(NetMs);
    const long endedMs = Ms(Clock::now() - shown);
    const pid_t fresh = WaitForNewEditor(display, old, NetMs);
    const long newMs = Ms(Clock::now() - shown);
    std::printf("%s: the old editor ended %ld ms after its box came, the new window after %ld ms\n", kind.c_str(),
                endedMs, newMs);
    EXPECT_EQ(code, 2) << crashed.Editor->Stderr();
    // A second of countdown, then as after a click.
    EXPECT_LE(endedMs, 1000 + EndLimitMs);
    ASSERT_GT(fresh, 0) << crashed.Editor->Stderr();
    EXPECT_LE(newMs, 1000 + NewWindowLimitMs);
    EXPECT_EQ(NiceOf(fresh), crashed.Nice);
    EXPECT_EQ(crashed.Editor->Stderr().find("QObject::killTimer"), std::string::npos) << crashed.Editor->Stderr();
    if (crashed.BoxPid != old) {
        EXPECT_TRUE(EndOrphan(crashed.BoxPid, false));
    }
    EndOrphan(fresh, true);
}

INSTANTIATE_TEST_SUITE_P(Crashes, RestartEditorTest, testing::Values("worker-fault", "gui-fault", "gui-freeze"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
