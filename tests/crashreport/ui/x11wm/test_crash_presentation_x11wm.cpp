// Real crashes where the box cannot come from the crashed process's own windows: Qt's X11 reader
// thread of the editor faults (the GUI thread can no longer get a window on the screen), the GUI
// thread faults while it loads a plugin, and programs without windows fault (a command-line job
// of the editor, a console program). The report is saved before anything is shown, and nothing
// waits for ever.
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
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

#include "editor/core/txd_test_support.h"
#include "support/program_copy.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using txdv::test::Child;
using txdv::test::TProgramCopy;
using txdv::test::RunOnDisplay;
using txdv::test::WaitForWindows;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitFor(int timeoutMs, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The id of the thread of process pid named name, waiting up to timeoutMs; 0 when there is none.
pid_t ThreadNamed(pid_t pid, const std::string& name, int timeoutMs) {
    pid_t found = 0;
    WaitFor(timeoutMs, [&] {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            if (ReadText(task.path() / "comm") == name + "\n") found = std::stoi(task.path().filename().string());
        }
        return found != 0;
    });
    return found;
}

// Two processors this process may run on, as taskset lists them; empty when it has fewer.
std::string TwoAllowedProcessors() {
    cpu_set_t allowed;
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    return cpus.size() == 2 ? std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) : std::string();
}

// Faults a thread of another process from outside: its SIGSEGV handler takes it as a fault there.
bool FaultThread(pid_t pid, pid_t tid) { return ::syscall(SYS_tgkill, pid, tid, SIGSEGV) == 0; }

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
        const std::string stat = ReadText(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

// A visible window of a child process of pid (the crash UI's helper shows the box), or "".
std::string HelperWindow(pid_t pid, const std::string& display) {
    for (pid_t child : ChildrenOf(pid)) {
        const std::string ids =
            RunOnDisplay({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(child)}, display);
        if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    }
    return {};
}

// The report file's text once it holds a whole report.
std::string SavedReport(const fs::path& file) {
    const std::string text = ReadText(file);
    return text.find("exception class") != std::string::npos ? text : std::string();
}

TEST(CrashOfTheXReaderThread, TheReportIsSavedTheHelperShowsTheBoxAndClosingEndsTheEditor) {
    const std::string display = ::getenv("DISPLAY");
    TProgramCopy copy(TXDV_REPORTER_APP_PATH);
    ASSERT_TRUE(fs::exists(copy.Program));
    Child editor({copy.Program.string()}, display);
    ASSERT_TRUE(editor.Started());
    ASSERT_EQ(WaitForWindows(display, "^TXD Vostrane", 120000).size(), 1u) << editor.Stderr();
    const pid_t reader = ThreadNamed(editor.Pid(), "QXcbEventQueue", 120000);
    ASSERT_NE(reader, 0);

    ASSERT_TRUE(FaultThread(editor.Pid(), reader));
    // First the report on disk, then the helper's box on the screen (or the editor gone). The box
    // comes once the in-process one has missed its deadline: about 9 s in the sanitizer build
    // alone, so the limits are only a net far above that.
    std::string box, report;
    const bool saved = WaitFor(180000, [&] {
        report = SavedReport(copy.Report());
        box = HelperWindow(editor.Pid(), display);
        return !report.empty() || !box.empty() || !editor.Running();
    });
    ASSERT_TRUE(saved) << "no report\n" << editor.Stderr();
    ASSERT_FALSE(report.empty()) << "the report was not saved before the box came\n" << editor.Stderr();
    const bool answered = WaitFor(180000, [&] {
        box = HelperWindow(editor.Pid(), display);
        return !box.empty() || !editor.Running();
    });
    ASSERT_TRUE(answered) << "neither a box nor an end\n" << editor.Stderr();
    // The fault is the reader thread's: its stack is the report's first.
    std::ostringstream title;
    title << "\nQXcbEventQueue ($" << std::hex << reader << "):";
    const std::size_t firstStack = report.find("):\r\n");
    EXPECT_EQ(report.rfind('\n', firstStack), report.find(title.str())) << report.substr(0, 3000);
    ASSERT_FALSE(box.empty()) << editor.Stderr();

    // The box cannot continue a crashed process: Escape closes the editor.
    RunOnDisplay({"xdotool", "windowactivate", "--sync", box, "key", "--clearmodifiers", "Escape"}, display);
    EXPECT_EQ(editor.Wait(120000), 1) << editor.Stderr();
}

TEST(CrashWhileAPluginLoads, TheReportIsSavedTheHelperShowsTheBoxAndClosingEndsTheEditor) {
    // The GUI thread loads a plugin whose constructor faults, as Qt loads its plugins: it holds the
    // C library's loader lock while its report is made, and nothing of the report may wait for it.
    const std::string display = ::getenv("DISPLAY");
    TProgramCopy copy(TXDV_REPORTER_APP_PATH);
    ASSERT_TRUE(fs::exists(copy.Program));
    const fs::path trigger = copy.Dir / "crash";
    std::ofstream(trigger) << "plugin-fault " << TXDV_FAULT_PLUGIN << "\n";
    fs::create_directory(copy.Dir / "tmp");
    Child editor({copy.Program.string()}, display,
                 {"TXDV_TEST_CRASH_FILE=" + trigger.string(), "TMPDIR=" + (copy.Dir / "tmp").string()});
    ASSERT_TRUE(editor.Started());
    // The report on disk and the helper's box on the screen take about a second; the loader's
    // lock held them for two minutes, and then only a minimal report came, on standard error.
    std::string box, report;
    const bool shown = WaitFor(60000, [&] {
        if (box.empty()) box = HelperWindow(editor.Pid(), display);
        if (report.empty()) report = SavedReport(copy.Report());
        return (!box.empty() && !report.empty()) || !editor.Running();
    });
    ASSERT_TRUE(shown) << editor.Stderr();
    ASSERT_FALSE(report.empty()) << editor.Stderr();
    EXPECT_NE(report.find("in module '" + fs::path(TXDV_FAULT_PLUGIN).filename().string() + "'"), std::string::npos)
        << report.substr(0, 3000);
    // The GUI thread faulted: its stack is the report's first, from the plugin's constructor on.
    const std::size_t firstStack = report.find("):\r\n");
    EXPECT_EQ(report.rfind('\n', firstStack), report.find("\nmain thread ($")) << report.substr(0, 3000);
    EXPECT_NE(report.find("FaultWhileLoading"), std::string::npos) << report.substr(0, 3000);
    ASSERT_FALSE(box.empty()) << editor.Stderr();

    RunOnDisplay({"xdotool", "windowactivate", "--sync", box, "key", "--clearmodifiers", "Escape"}, display);
    EXPECT_EQ(editor.Wait(60000), 1) << editor.Stderr();
    EXPECT_EQ(editor.Stderr().find("could not be made"), std::string::npos) << editor.Stderr();
}

TEST(CrashWithoutWindows, AJobAndAConsoleProgramSayOnStandardErrorWhatHappenedAndWhereTheReportIs) {
    using namespace txdv::editor::testing;
    const struct {
        const char* Name;
        const char* Program;
        bool Job;
    } cases[] = {
        // Faulted from outside on its main thread while its workers compress.
        {"a command-line job", TXDV_REPORTER_APP_PATH, true},
        // Divides by zero by itself.
        {"a console program", TXDV_CONSOLE_CRASH, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgramCopy copy(c.Program);
        ASSERT_TRUE(fs::exists(copy.Program));
        std::vector<std::string> args = {copy.Program.string()};
        if (c.Job) {
            // Enough textures that compressing them takes the workers a while.
            std::vector<RawTexture> textures(48);
            for (std::size_t i = 0; i < textures.size(); ++i) {
                textures[i].name = std::to_string(i);
                textures[i].raster = 0x500;
                textures[i].width = textures[i].height = 256;
                textures[i].levels = {std::vector<std::uint8_t>(256 * 256 * 4)};
                for (std::size_t b = 0; b < textures[i].levels[0].size(); ++b)
                    textures[i].levels[0][b] = static_cast<std::uint8_t>(b * 2654435761u >> 13 ^ i);
            }
            WriteBytes(copy.Dir / "big.txd", RawDictionary(txdv::editor::RwVersionSA, textures));
            fs::create_directory(copy.Dir / "tmp");
            args.insert(args.end(), {"/compress", (copy.Dir / "big.txd").string(), (copy.Dir / "out.txd").string()});
            // On two processors two workers take turns with the textures: the job lasts long enough
            // to be faulted in the middle however many processors, and how fast, the machine has.
            const std::string two = TwoAllowedProcessors();
            if (!two.empty()) args.insert(args.begin(), {"taskset", "-c", two});
        }
        Child program(args, "", {"TMPDIR=" + (copy.Dir / "tmp").string()});
        ASSERT_TRUE(program.Started());
        if (c.Job) {
            // The workers make their folders in the job's temporary folder as they start.
            const bool working = WaitFor(180000, [&] {
                std::error_code error;
                for (const auto& entry : fs::recursive_directory_iterator(copy.Dir / "tmp", error))
                    if (entry.path().filename().string().rfind("worker", 0) == 0) return true;
                return false;
            });
            ASSERT_TRUE(working) << program.Stderr();
            // Faulted while it waits for a worker, not while it holds a lock the report needs (a
            // fault there ends with the short report after the reporter's time limit).
            const std::string syscall = "/proc/" + std::to_string(program.Pid()) + "/task/" +
                                        std::to_string(program.Pid()) + "/syscall";
            ASSERT_TRUE(WaitFor(180000, [&] { return ReadText(syscall).rfind(std::to_string(SYS_futex) + " ", 0) == 0; }))
                << ReadText(syscall);
            ASSERT_TRUE(FaultThread(program.Pid(), program.Pid()));
        }
        // A safety net past the reporter's own limit of 120 s, after which it writes its short report.
        ASSERT_EQ(program.Wait(180000), 1) << program.Stderr();
        EXPECT_EQ(program.Stdout(), "");
        const std::string err = program.Stderr();
        const std::string report = SavedReport(copy.Report());
        ASSERT_FALSE(report.empty()) << err;
        // The message, the exception's class and message as the report has them, the report's file.
        const auto field = [&](const std::string& name) {
            const std::size_t at = report.find(": ", report.find("\n" + name + " "));
            return report.substr(at + 2, report.find_first_of("\r\n", at) - at - 2);
        };
        EXPECT_EQ(err.rfind("An error occurred in the application.\nexception class  : " + field("exception class") +
                                "\nexception message: " + field("exception message") +
                                "\nbug report file  : " + copy.Report().string() + "\n",
                            0),
                  0u)
            << err.substr(0, 2000);
    }
}

} // namespace
