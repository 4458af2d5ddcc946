// gdb as the outside judge of the thread services: a child process parks named threads, lists
// them and takes their registers; gdb, attached to the child, must see the same threads, the
// same names, the same stack pointers and program counters in the same functions. Skipped
// where gdb is missing or may not attach.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/parked_threads.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testing::ParkedThreads;

const std::vector<std::string> kNames = {"parked-0", "parked-1", "a very long thread name", "parked-3"};

struct Captured {
    std::uint32_t Tid = 0;
    std::uintptr_t Rip = 0, Rsp = 0;
};

// In the child: park the threads, name them, report their list and registers, then wait.
[[noreturn]] void RunChild(int out) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // where Yama allows only ancestors to attach
    AcquireThreadNameMap();
    ParkedThreads parked(static_cast<int>(kNames.size()));
    std::ostringstream report;
    for (int i = 0; i < parked.Count(); ++i) {
        SetThreadName(parked.Tid(i), Utf8ToWide(kNames[i]));
        TCpuContext ctx;
        if (CaptureThreadContext(OpenThreadHandle(parked.Tid(i)), ctx))
            report << "T " << parked.Tid(i) << ' ' << ctx.Rip() << ' ' << ctx.Rsp() << '\n';
    }
    report << "L";
    for (std::uint32_t tid : SnapshotThreads()) report << ' ' << tid;
    report << "\nE\n";
    const std::string text = report.str();
    [[maybe_unused]] const ssize_t n = ::write(out, text.data(), text.size());
    for (;;) ::pause();
}

TEST(VelThreadsGdb, ThreadsNamesAndRegistersAgreeWithGdb) {
    if (!std::filesystem::exists("/usr/bin/gdb")) GTEST_SKIP() << "gdb is not installed";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        RunChild(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    while (report.find("E\n") == std::string::npos) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);

    std::vector<Captured> captured;  // in the order of kNames
    std::set<std::uint32_t> listed;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "T") {
            Captured c;
            f >> c.Tid >> c.Rip >> c.Rsp;
            captured.push_back(c);
        } else if (kind == "L") {
            for (std::uint32_t tid; f >> tid;) listed.insert(tid);
        }
    }
    ASSERT_EQ(captured.size(), kNames.size()) << report;

    std::set<std::uint32_t> tasks;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task"))
        tasks.insert(static_cast<std::uint32_t>(std::stoul(e.path().filename().string())));
    EXPECT_EQ(listed, tasks);

    std::string command = "DEBUGINFOD_URLS= /usr/bin/gdb -nx -batch -iex 'set debuginfod enabled off' -p " +
                          std::to_string(child) +
                          " -ex 'info threads' -ex 'thread apply all bt 2' -ex 'thread apply all info registers rip rsp'"
                          " -ex 'thread apply all info symbol $pc' -ex 'echo CAPTURED\\n'";
    for (const Captured& c : captured) command += " -ex 'info symbol " + std::to_string(c.Rip) + "'";
    const testkit::CommandResult gdb = testkit::Run(command);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (gdb.Output.find("ptrace: Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "gdb may not attach here";

    // Threads and names: 'Thread 0x... (LWP 123) "name"'.
    static const std::regex threadLine(R"(\(LWP (\d+)\) "([^"]*)\")");
    std::map<std::uint32_t, std::string> gdbNames;
    for (auto it = std::sregex_iterator(gdb.Output.begin(), gdb.Output.end(), threadLine); it != std::sregex_iterator();
         ++it)
        gdbNames[static_cast<std::uint32_t>(std::stoul((*it)[1].str()))] = (*it)[2].str();
    std::set<std::uint32_t> gdbThreads;
    for (const auto& [tid, name] : gdbNames) gdbThreads.insert(tid);
    EXPECT_EQ(gdbThreads, tasks) << gdb.Output;
    for (std::size_t k = 0; k < kNames.size(); ++k) EXPECT_EQ(gdbNames[captured[k].Tid], kNames[k].substr(0, 15));

    // Per thread: "Thread N (... (LWP tid) ...):" then rip and rsp lines, then the frames.
    static const std::regex regLine(R"(^(rip|rsp)\s+0x([0-9a-f]+))");
    static const std::regex frameLine(R"(^#(\d+)\s+(?:0x[0-9a-f]+ in )?([A-Za-z0-9_.@]+))");
    static const std::regex symbolLine(R"(^([A-Za-z0-9_.@]+) \+ \d+ in section)");
    std::map<std::uint32_t, std::uintptr_t> gdbRsp;
    std::map<std::uint32_t, std::string> gdbRipFunction;
    std::map<std::uint32_t, std::vector<std::string>> gdbFrames;
    std::vector<std::string> symbols;  // the answers to 'info symbol' for the captured addresses
    std::uint32_t current = 0;
    bool capturedPart = false;
    std::istringstream out(gdb.Output);
    while (std::getline(out, line)) {
        std::smatch m;
        if (line == "CAPTURED") {
            capturedPart = true;
        } else if (line.rfind("Thread ", 0) == 0 && std::regex_search(line, m, std::regex(R"(\(LWP (\d+)\))"))) {
            current = static_cast<std::uint32_t>(std::stoul(m[1].str()));
        } else if (std::regex_search(line, m, regLine)) {
            if (m[1] == "rsp") gdbRsp[current] = std::stoull(m[2].str(), nullptr, 16);
        } else if (std::regex_search(line, m, frameLine)) {
            gdbFrames[current].push_back(m[2].str());
        } else if (std::regex_search(line, m, symbolLine)) {
            // gdb names aliases one way in 'info symbol' and another in frames: compare like with like.
            if (capturedPart) symbols.push_back(m[1].str());
            else gdbRipFunction[current] = m[1].str();
        }
    }
    ASSERT_EQ(symbols.size(), captured.size()) << gdb.Output;
    for (std::size_t k = 0; k < captured.size(); ++k) {
        const std::uint32_t tid = captured[k].Tid;
        EXPECT_EQ(gdbRsp[tid], captured[k].Rsp) << tid;
        const std::string& ours = symbols[k];
        const auto& frames = gdbFrames[tid];
        const bool inFrame = ours == gdbRipFunction[tid] || (!frames.empty() && ours == frames[0]) ||
                             (frames.size() > 1 && ours == frames[1]);
        EXPECT_TRUE(inFrame) << tid << ": captured in " << ours << ", gdb shows " << gdbRipFunction[tid] << "\n"
                             << gdb.Output;
    }
}

} // namespace
} // namespace txdv::vel
