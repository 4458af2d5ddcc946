// SIGTERM and SIGINT end the editor as a close without the question: nothing saved, the private
// temporary folder removed. The program itself runs here, offscreen, in a folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/wnd_vostrane.h"
#include "../core/scripted_ui_port.h"
#include "../core/txd_test_support.h"

extern char** environ;

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> PrivateFolders(const fs::path& tmp) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.is_directory() && entry.path().filename().string().rfind("txdvostrane.", 0) == 0)
            found.push_back(entry.path());
    return found;
}

// Starts the program with TMPDIR in tmp and the arguments; -1 when it could not be started.
pid_t StartEditor(const fs::path& tmp, const std::vector<std::string>& args) {
    std::vector<std::string> env{"TMPDIR=" + tmp.string(), "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(entry);
    }
    std::vector<std::string> argv{TXDV_APP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argp[0], nullptr, nullptr, argp.data(), envp.data()) != 0) return -1;
    return pid;
}

// Whether the program's main thread idles in its event loop, as /proc shows it: in poll() with a
// time-out (a zero-time timer still due, as the one that opens the command line's file, polls
// without one). True also when /proc does not tell, where the system keeps it from us.
bool IdleOrHidden(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    if (!in) return true;
    long nr = -1;
    std::string fds, count, timeout;
    if (!(in >> nr >> fds >> count >> timeout)) return false;  // "running"
    return (nr == SYS_poll && timeout != "0x0") || nr == SYS_ppoll;
}

// Waits for the process to end; its wait status, or nothing when it is still running after the
// deadline (then it is killed).
std::optional<int> WaitEnd(pid_t pid, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

TEST(EndSignals, EndTheEditorAsACloseAndRemoveItsPrivateFolder) {
    const struct {
        int signal;
        bool missingFile;  // the program then shows a message box: a dialog is open
    } cases[] = {{SIGTERM, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const fs::path folder = testing::TestFolder("end_signal_" + std::to_string(c.signal));
        const fs::path tmp = folder / "tmp";
        fs::create_directories(tmp);
        const fs::path file = folder / (c.missingFile ? "missing.txd" : "city.txd");
        if (!c.missingFile) testing::WriteBytes(file, testing::DictionaryBytes({"wall", "roof"}));

        const pid_t pid = StartEditor(tmp, {file.string()});
        ASSERT_GT(pid, 0);
        // The folder is made at start, once the signals are watched.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (PrivateFolders(tmp).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        const auto folders = PrivateFolders(tmp);
        if (folders.size() != 1u) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "no private folder appeared";
        }
        testing::WriteBytes(folders[0] / "temp.txd", {1, 2, 3});
        // The window, and its message box, are up once the program idles. The end works either
        // way: the limit only keeps a program that never gets there from holding the test.
        const auto shown = std::chrono::steady_clock::now() + 60s;
        while (!IdleOrHidden(pid) && std::chrono::steady_clock::now() < shown) std::this_thread::sleep_for(20ms);

        ASSERT_EQ(kill(pid, c.signal), 0);
        const auto status = WaitEnd(pid, 60s);
        ASSERT_TRUE(status.has_value()) << "the editor did not end";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        if (WIFEXITED(*status)) {
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        }
        EXPECT_TRUE(PrivateFolders(tmp).empty());
        if (!c.missingFile) {
            EXPECT_EQ(testing::ReadBytes(file), testing::DictionaryBytes({"wall", "roof"}));
        }
    }
}

TEST(EndSignals, TheWindowClosesWithoutTheQuestionAndSavesNothing) {
    const fs::path file = testing::TestFolder("close_without_question") / "city.txd";
    testing::WriteBytes(file, testing::DictionaryBytes({"wall", "roof"}));
    testing::ScriptedUiPort ui;
    Twnd_Vostrane window;
    window.SetUi(ui);
    window.show();
    window.OpenFile(file.string());
    ASSERT_EQ(window.State.ImageCount, 2);
    window.State.Images[0]->Name = "changed";
    window.State.FileChanged = 1;
    ui.answers.push_back(MsgAnswer::Yes);  // would save, were it asked
    window.CloseWithoutQuestion();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(testing::ReadBytes(file), testing::DictionaryBytes({"wall", "roof"}));
    window.State.FileChanged = 0;
}

} // namespace
} // namespace txdv::editor
