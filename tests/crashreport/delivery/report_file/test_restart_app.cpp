// Restarting and closing: a probe program restarts itself and its new instance tells what it
// found; /proc and /dev/shm are looked at from outside.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "crashreport/capture/catching/restart_app_handover.h"
#include "crashreport/delivery/report_file/restart_app.h"
#include "crashreport/foundation/vel_test_support.h"

// Passed to posix_spawn so the probe inherits this process's environment.
extern char** environ;

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;

// The hand-over names in /dev/shm, taken before and after each case to catch one that was left
// behind.
std::set<std::string> HandOverNames() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("velExceptRestart$", 0) == 0) names.insert(name);
    }
    return names;
}

// Descriptor numbers as sorted strings, so "10" sorts before "2". The test only compares against
// "0", "1", "2".
std::vector<std::string> Descriptors(pid_t pid) {
    std::vector<std::string> fds;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) fds.push_back(e.path().filename());
    std::sort(fds.begin(), fds.end());
    return fds;
}

// What the new instance wrote: its lines by their first word ("arg" lines in order in Args).
struct TNewInstance {
    // Keyed by the first word. A key that repeats keeps its last value.
    std::map<std::string, std::string> Values;
    std::vector<std::string> Args;
};

// A line without a blank becomes a key with an empty value. "arg" lines are kept in order instead.
TNewInstance ReadNewInstance(const fs::path& file) {
    TNewInstance n;
    std::istringstream in(testkit::ReadFile(file));
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "arg") n.Args.push_back(value);
        else n.Values[key] = value;
    }
    return n;
}

class RestartTest : public testing::Test {
protected:
    // The new instance is the old one's child; once the old one ends it comes to us, so we can
    // wait for it.
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

// Inside quotes a doubled quote gives one quote, and "" on its own gives no word. Runs of blanks
// and blank-only lines give no empty words.
TEST(RestartCommandLine, WordsAreSplitAtBlanksOutsideQuotes) {
    const struct {
        const char* Line;
        std::vector<std::string> Words;
    } cases[] = {
        {"prog a  b", {"prog", "a", "b"}},
        {"\"/opt/my app/prog\" \"two words\" x", {"/opt/my app/prog", "two words", "x"}},
        {"prog \"\"\"quoted\"\"\"", {"prog", "\"quoted\""}},
        {"prog \"a \"\"\" b\"", {"prog", "a \" b"}},
        {"prog \"\" end", {"prog", "end"}},
        {"  ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Words) << c.Line;
}

TEST_F(RestartTest, TheNewInstanceTakesOverFromTheOldOne) {
    const std::string probe = TXDV_RESTART_PROBE;
    const struct {
        const char* Name;
        const char* Mode;
        std::string CommandLine;
        bool Started;
    } cases[] = {
        {"same command line", "restart", "", true},
        {"at once", "restart-at-once", "", true},
        {"from a thread of a raised priority", "restart-raised", "", true},
        {"given command line with quotes", "restart",
         "\"" + probe + "\" \"<folder>\" report \"two words\" \"\"\"quoted\"\"\"", true},
        {"missing executable", "restart", "/nonexistent/txdv-restart-probe now", false},
    };
    // errno is cleared because getpriority can return -1 as a real value; only errno tells an
    // error apart.
    errno = 0;
    const int ownNice = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testkit::TempDir dir;
        const std::set<std::string> namesBefore = HandOverNames();
        std::string commandLine = c.CommandLine;
        // 8 is the length of "<folder>".
        if (const std::size_t at = commandLine.find("<folder>"); at != std::string::npos)
            commandLine.replace(at, 8, dir.Path.string());
        std::vector<std::string> args = {probe, dir.Path.string(), c.Mode};
        if (!commandLine.empty()) args.push_back(commandLine);

        int input[2];
        // The read end is dup2'd onto the old instance's stdin. dup2 clears close-on-exec on the
        // new descriptor, so fd 0 stays open while the pipe's own descriptors close in the probe.
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        // Started inside the temp folder, which is the folder the new instance must report as its
        // cwd.
        posix_spawn_file_actions_addchdir_np(&actions, dir.Path.c_str());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t old = -1;
        ASSERT_EQ(posix_spawn(&old, probe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);

        int status = 0;
        ASSERT_EQ(::waitpid(old, &status, 0), old);
        // The old instance always ends with code 2.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        // Ended at once however it was asked: the atexit handler never ran.
        EXPECT_FALSE(fs::exists(dir / ("orderly-" + std::to_string(old))));

        const fs::path report = dir / "new.txt";
        // Waits up to 3000 × 10 ms, 30 seconds, for new.txt, and only when a start is expected.
        for (int i = 0; i < 3000 && c.Started && !fs::exists(report); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fs::exists(report), c.Started);
        if (c.Started) {
            const TNewInstance n = ReadNewInstance(report);
            const pid_t pid = std::stoi(n.Values.at("pid"));
            EXPECT_NE(pid, old);
            EXPECT_EQ(n.Values.at("old"), std::to_string(old));
            EXPECT_NE(n.Values.at("old-state"), "running") << "went on before the old instance ended";
            EXPECT_EQ(n.Values.at("history"),
                      "13000000000 13000000001 13000000002 13000000003 13000000004 13000000005 13000000006 "
                      "13000000007 13000000008 13000000009");
            EXPECT_EQ(n.Values.at("nice"), std::to_string(ownNice));
            EXPECT_EQ(n.Values.at("cwd"), dir.Path.string());
            // The new instance sees only 0, 1 and 2 from inside, and /proc confirms this from
            // outside.
            EXPECT_EQ(n.Values.at("fds"), "0 1 2");
            EXPECT_EQ(Descriptors(pid), (std::vector<std::string>{"0", "1", "2"}));
            if (commandLine.empty()) {
                EXPECT_EQ(n.Args, args);
            } else {
                // A given command line replaces the old arguments: its words, split as in
                // SplitCommandLine, are the new argv.
                EXPECT_EQ(n.Args, (std::vector<std::string>{probe, dir.Path.string(), "report", "two words", "\"quoted\""}));
            }
            // The new instance has read its hand-over, and the file is gone.
            EXPECT_FALSE(fs::exists("/dev/shm" + RestartHandOverName(pid)));
            ::close(input[1]);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            ::close(input[1]);
        }
        // Only names that existed before the case may remain.
        for (const std::string& name : HandOverNames()) EXPECT_TRUE(namesBefore.count(name)) << name << " was left";
    }
}

TEST(TakeOverRestart, AHandOverOfAnotherUserOrTooSmallIsNoHandOver) {
    // Made as the real writer makes it: read back once, then gone.
    TRestartMapRec rec;
    rec.OldProcessId = 1;
    rec.History[0] = 42;
    // Written under this process's pid, so the read that follows finds it as the new instance
    // would.
    ASSERT_TRUE(WriteRestartHandOver(::getpid(), rec));
    TRestartMapRec read;
    ASSERT_TRUE(ReadRestartHandOver(read));
    EXPECT_EQ(read.OldProcessId, 1u);
    EXPECT_EQ(read.History[0], 42u);
    EXPECT_FALSE(RestartHandOverExists(::getpid()));
    EXPECT_FALSE(ReadRestartHandOver(read));

    // Open to others, or short: not ours to trust.
    const std::string file = "/dev/shm" + RestartHandOverName(::getpid());
    // The first file is open to everyone (0666, 88 bytes), the second is private but only 40
    // bytes. Both are refused.
    for (const auto& [mode, size] : {std::pair{0666, 88}, std::pair{0600, 40}}) {
        testkit::WriteFile(file, std::string(static_cast<std::size_t>(size), '\x01'));
        ::chmod(file.c_str(), static_cast<mode_t>(mode));
        EXPECT_FALSE(ReadRestartHandOver(read)) << mode << " " << size;
        ::unlink(file.c_str());
    }
}

TEST(TerminateApplication, EndsTheProcessWithExitCodeOne) {
    // The threadsafe style runs the death test by re-executing the test binary, rather than
    // forking this process as it is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TerminateApplication(), testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace txdv::vel
