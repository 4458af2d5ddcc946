// The crash UI host on a real X server: a sample program presents an exception from its
// "exception handling thread" with the GUI thread free (the box in the process) or frozen (the
// helper process shows it). The box is found by xdotool, keys go in through XTEST, and the
// clipboard is read back with xclip while the box is open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// Nets for what must come (a box, an end, the clipboard): far above what the slowest build takes.
constexpr int NetSeconds = 120;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command to its end; its standard output.
std::string RunTool(const std::vector<std::string>& args) {
    char name[] = "/tmp/txdv-x11-out-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    std::string out;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        ::waitpid(pid, nullptr, 0);
        out = ReadFile(name);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    ::unlink(name);
    return out;
}

// The sample program, its output in a file.
class Sample {
public:
    explicit Sample(const std::vector<std::string>& args) {
        char name[] = "/tmp/txdv-sample-XXXXXX";
        const int fd = ::mkstemp(name);
        Output = name;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        std::vector<std::string> copy = {TXDV_CRASH_UI_SAMPLE};
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
    }
    ~Sample() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        ::unlink(Output.c_str());
    }
    // Its exit code once it has ended (within seconds, a net), else -1.
    int Wait(int seconds = NetSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Pid > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string Out() const { return ReadFile(Output); }
    pid_t Process() const { return Pid; }

private:
    pid_t Pid = -1;
    std::string Output;
};

// Whether done() came true before the net ran out.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(NetSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The box's window (title "txdvostrane"), once it is on the screen.
std::string FindBox() {
    std::string id;
    WaitFor([&] { return !(id = RunTool({"xdotool", "search", "--onlyvisible", "--name", "^txdvostrane$"})).empty(); });
    return id.substr(0, id.find('\n'));
}

void Keys(const std::string& window, const std::string& keys) {
    RunTool({"xdotool", "windowfocus", "--sync", window});
    RunTool({"xdotool", "key", "--clearmodifiers", keys});
}

std::string Clipboard() {
    std::string text;
    WaitFor([&] { return !(text = RunTool({"xclip", "-o", "-selection", "clipboard"})).empty(); });
    return text;
}

} // namespace

TEST(CrashUiX11, BoxInTheProcessCopiesAndContinues) {
    // The stand-in exception, and a real exception object presented through its seam.
    for (const char* mode : {"inprocess", "object"}) {
        Sample sample({mode});
        const std::string box = FindBox();
        ASSERT_FALSE(box.empty()) << sample.Out();
        Keys(box, "ctrl+c");
        EXPECT_EQ(Clipboard(), "Texture data runs past the end of the file.") << mode;
        Keys(box, "Escape");
        EXPECT_EQ(sample.Wait(), 0) << mode;
        const std::string out = sample.Out();
        EXPECT_NE(out.find("continue\npresented\n"), std::string::npos) << out;
        if (std::string(mode) == "inprocess") {
            EXPECT_NE(out.find("shown "), std::string::npos) << out;
        }
    }
}

TEST(CrashUiX11, FrozenGuiThreadHandsTheBoxToTheHelper) {
    // A freeze report goes to the helper at once; a GUI thread that is merely busy misses the probe;
    // a real exception object of a fatal signal on the GUI thread goes there at once too.
    for (const char* mode : {"freeze", "busy", "object-signal"}) {
        Sample sample({mode});
        const std::string box = FindBox();
        ASSERT_FALSE(box.empty()) << sample.Out();
        // The box belongs to another process than the sample.
        const std::string pid = RunTool({"xdotool", "getwindowpid", box});
        ASSERT_FALSE(pid.empty());
        EXPECT_NE(std::stoi(pid), sample.Process());
        Keys(box, "ctrl+c");
        EXPECT_EQ(Clipboard(), "Texture data runs past the end of the file.");
        // Escape continues in the crashed process, which closes the helper's box.
        Keys(box, "Escape");
        EXPECT_EQ(sample.Wait(), 0) << mode;
        EXPECT_NE(sample.Out().find("continue\npresented\n"), std::string::npos) << sample.Out();
    }
}

TEST(CrashUiX11, ABoxThatCannotGetOnTheScreenHereIsShownByTheHelper) {
    // The GUI thread answers the probe, then hangs while the box's window is being shown: past the
    // deadline the helper shows the box; the late box of the process closes itself once the GUI
    // thread is free again, and the program goes on as chosen.
    Sample sample({"stuck-show"});
    const std::string box = FindBox();
    ASSERT_FALSE(box.empty()) << sample.Out();
    EXPECT_NE(std::stoi(RunTool({"xdotool", "getwindowpid", box})), sample.Process());
    Keys(box, "Escape");
    EXPECT_EQ(sample.Wait(), 0) << sample.Out();
    EXPECT_NE(sample.Out().find("continue\npresented\n"), std::string::npos) << sample.Out();
}

TEST(CrashUiX11, CloseAndRestartEndTheCrashedProcess) {
    // The focused button is pressed with Enter: close (6) ends with 1, restart (5) with 2; the
    // helper's box goes with the process it was for.
    for (const auto& [mode, button, code] : {std::tuple{"inprocess", "6", 1}, std::tuple{"freeze", "5", 2},
                                             std::tuple{"object", "5", 2}, std::tuple{"object-signal", "6", 1}}) {
        Sample sample({mode, button});
        const std::string box = FindBox();
        ASSERT_FALSE(box.empty()) << sample.Out();
        Keys(box, "Return");
        EXPECT_EQ(sample.Wait(), code) << mode << " " << sample.Out();
        EXPECT_TRUE(WaitFor([] { return RunTool({"xdotool", "search", "--onlyvisible", "--name", "^txdvostrane$"}).empty(); }))
            << mode;
    }
}

TEST(CrashUiX11, RealCrashesOfTheSampleShowTheBox) {
    {
        // A C++ exception out of a slot, caught on the GUI thread: the box in the process.
        Sample sample({"slot-throw"});
        const std::string box = FindBox();
        ASSERT_FALSE(box.empty()) << sample.Out();
        EXPECT_EQ(std::stoi(RunTool({"xdotool", "getwindowpid", box})), sample.Process());
        Keys(box, "ctrl+c");
        EXPECT_EQ(Clipboard(), "Texture data runs past the end of the file.");
        Keys(box, "Escape");
        EXPECT_EQ(sample.Wait(), 0) << sample.Out();
        EXPECT_NE(sample.Out().find("continue\npresented\n"), std::string::npos) << sample.Out();
    }
    {
        // SIGSEGV on the GUI thread, which waits in its handler: the helper shows the box, and
        // Escape closes the program (it cannot continue) after the report is complete.
        Sample sample({"segv"});
        const std::string box = FindBox();
        ASSERT_FALSE(box.empty()) << sample.Out();
        EXPECT_NE(std::stoi(RunTool({"xdotool", "getwindowpid", box})), sample.Process());
        Keys(box, "Escape");
        EXPECT_EQ(sample.Wait(), 1) << sample.Out();
        EXPECT_NE(sample.Out().find("report names the crash site\nclose\n"), std::string::npos) << sample.Out();
    }
}
