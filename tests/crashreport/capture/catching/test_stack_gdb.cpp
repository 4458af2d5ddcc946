// The stack tracer judged on real crashes: a probe program with the crash reporter on, built at
// -O0 and at -O2, crashes under gdb; gdb's frames of each of the probe's threads must stand, in
// order, at the head of the thread's section in the report the reporter saved once gdb let the
// signal through. A terminate is caught by gdb at our terminate hook, before the report is made;
// gdb's frames from the hook to the raise are the reporter's and the runtime's, the report starts
// at the raise. A stack overflow (too deep for gdb to list) is judged by its shape.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;

struct Frame {
    std::uintptr_t Pc = 0;
    std::string Text;  // gdb's function name, or our whole line
};
using ThreadFrames = std::map<std::uint32_t, std::vector<Frame>>;

struct ProbeRun {
    std::string Report, Output;
    double Seconds = 0;
};

// A function's name without its scopes: gdb names the same function with or without them, as
// the probe's debug information goes.
std::string ShortName(const std::string& name) {
    const auto scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

std::string ProbePath(const std::string& level) { return level == "O0" ? TXDV_STACK_PROBE_O0 : TXDV_STACK_PROBE_O2; }

bool Terminates(const std::string& mode) { return mode == "unwind" || mode == "unwind_thread" || mode == "noexcept_thread"; }

// Runs a copy of the probe in a folder of its own (its report is saved beside it), under gdb
// when asked: gdb lists the frames where the probe crashes (its own signal to a handler passes),
// or for a terminate where our hook is entered.
ProbeRun RunProbe(const std::string& level, const std::string& mode, bool underGdb) {
    testkit::TempDir dir;
    const fs::path probe = dir / "stack_probe";
    fs::copy_file(ProbePath(level), probe);
    std::string command = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0 DEBUGINFOD_URLS= ";
    if (underGdb)
        command += "gdb -nx -batch -iex 'set debuginfod enabled off' -ex 'set pagination off' "
                   "-ex 'handle SIGUSR1 nostop noprint pass' " +
                   std::string(Terminates(mode) ? "-ex 'break TerminateHook' " : "") + "-ex run -ex 'source " +
                   std::string(TXDV_GDB_FRAMES) + "' -ex delete -ex 'handle all nostop noprint pass' -ex continue --args ";
    command += testkit::Quote(probe.string()) + " " + mode;
    const auto start = std::chrono::steady_clock::now();
    ProbeRun run;
    run.Output = testkit::Run(command).Output;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.Report = testkit::ReadFile(dir / "stack_probe.mbr");
    return run;
}

// The thread sections of a report: the frames of each thread by its id, up to the line naming
// its creator.
ThreadFrames ReportThreads(const std::string& report) {
    static const std::regex title(R"(^(?:.* )?thread.*\$([0-9a-f]+)\)?.*:$)");
    static const std::regex frame(R"(^([0-9a-fA-F]{16}) .*)");
    ThreadFrames threads;
    std::vector<Frame>* current = nullptr;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        if (line.rfind(">>", 0) != 0 && std::regex_match(line, m, title)) {
            current = &threads[static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16))];
        } else if (current != nullptr && std::regex_match(line, m, frame)) {
            current->push_back({static_cast<std::uintptr_t>(std::stoull(m[1].str(), nullptr, 16)), line});
        } else {
            current = nullptr;
        }
    }
    return threads;
}

// gdb's frames of the probe's own threads, down to main or the thread's start; a thread that
// raised starts at the raise (the frames inside it are the hook's and the runtime's).
ThreadFrames GdbThreads(const std::string& output) {
    static const std::regex frame(R"(^F (\d+) ([0-9a-f]+) (.+)$)");
    ThreadFrames threads;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, frame))
            threads[static_cast<std::uint32_t>(std::stoul(m[1].str()))].push_back(
                {static_cast<std::uintptr_t>(std::stoull(m[2].str(), nullptr, 16)), m[3].str()});
    }
    for (auto it = threads.begin(); it != threads.end();) {
        auto& frames = it->second;
        const auto last = std::find_if(frames.begin(), frames.end(),
                                       [](const Frame& f) { return f.Text == "main" || f.Text == "start_thread"; });
        const bool ours = std::any_of(frames.begin(), frames.end(), [](const Frame& f) {
            return f.Text == "main" || f.Text == "park_start" || f.Text == "crash_start" || f.Text == "thread_body";
        });
        if (!ours || last == frames.end()) {
            it = threads.erase(it);
            continue;
        }
        frames.erase(last + 1, frames.end());
        const auto hook =
            std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return ShortName(f.Text) == "ThrowHook"; });
        if (hook != frames.end()) frames.erase(frames.begin(), hook + 1);
        ++it;
    }
    return threads;
}

std::string Listing(const std::vector<Frame>& frames) {
    std::ostringstream out;
    for (const Frame& f : frames) out << "  " << std::hex << f.Pc << " " << f.Text << "\n";
    return out.str();
}

bool GdbUsable() { return testkit::Run("command -v gdb").Status == 0; }

// The probe's own functions: a frame gdb names so is named so in the report too (a lookup of a
// return address as it is names the function after the call when the call ends its function).
const std::set<std::string>& ProbeFunctions() {
    static const std::set<std::string> names = {
        "compare_and_write", "site_qsort",   "site_strlen", "site_nulljump", "c4",          "c3",
        "c2",                "c1",           "park_inner",  "park_start",    "crash_start", "join_crasher",
        "~ThrowingGuard",    "unwind_throw", "unwind_catch", "noexcept_throw", "noexcept_call", "on_signal",
        "site_signal",       "site_bad_sp",  "site_bad_frame", "thread_body", "join_worker",   "main",
        "site_moved_sp",     "moved_sp_fault"};
    return names;
}

class StackProbeGdb : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

// gdb's pc of an outer frame is the return address, ours the call in front of it; at the
// innermost frame both are the current address (a system call interrupted and restarted shows
// its own start, 2 bytes before).
TEST_P(StackProbeGdb, EveryFrameOfGdbDownToMainOrTheThreadStartInOrder) {
    if (!GdbUsable()) GTEST_SKIP() << "gdb is missing";
    const auto [level, mode] = GetParam();
    const ProbeRun run = RunProbe(level, mode, true);
    const bool stopped = run.Output.find("SIGSEGV") != std::string::npos || run.Output.find("SIGBUS") != std::string::npos ||
                         run.Output.find("Breakpoint 1,") != std::string::npos;
    if (!stopped) GTEST_SKIP() << "gdb could not run the probe:\n" << run.Output;
    ASSERT_FALSE(run.Report.empty()) << run.Output;
    // Every section is filled: none keeps the placeholder it was laid out with.
    EXPECT_EQ(run.Report.find("will be calculated soon"), std::string::npos) << run.Report;
    const ThreadFrames gdb = GdbThreads(run.Output), ours = ReportThreads(run.Report);
    const std::string m = mode;
    const std::size_t expectedThreads = m == "threads" ? 3 : m == "unwind_thread" || m == "noexcept_thread" ? 2 : 1;
    ASSERT_EQ(gdb.size(), expectedThreads) << run.Output;
    for (const auto& [tid, theirs] : gdb) {
        SCOPED_TRACE("thread " + std::to_string(tid));
        const auto found = ours.find(tid);
        ASSERT_NE(found, ours.end()) << run.Report;
        const auto& mine = found->second;
        const std::string both = "gdb:\n" + Listing(theirs) + "report:\n" + Listing(mine);
        ASSERT_GE(mine.size(), theirs.size()) << both;
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            const std::uintptr_t distance = theirs[i].Pc - mine[i].Pc;
            EXPECT_LE(distance, 15u) << "frame " << i << "\n" << both;
            const std::string name = ShortName(theirs[i].Text);
            if (ProbeFunctions().count(name) != 0) {
                EXPECT_NE(mine[i].Text.find(name), std::string::npos) << "frame " << i << "\n" << both;
            }
        }
    }
    if (std::string(mode) == "nulljump") {
        const auto& main = ours.begin()->second;
        ASSERT_FALSE(main.empty());
        EXPECT_EQ(main[0].Text.substr(0, 17), "0000000000000000 ") << main[0].Text;
        EXPECT_NE(main[0].Text.find("???"), std::string::npos) << main[0].Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Crashes, StackProbeGdb,
                         ::testing::Combine(::testing::Values("O0", "O2"),
                                            ::testing::Values("qsort", "nulljump", "threads", "unwind", "unwind_thread",
                                                              "noexcept_thread", "in_handler", "in_handler_altstack",
                                                              "bad_sp", "bad_sp_noncanonical", "moved_sp")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

class StackProbeOverflow : public ::testing::TestWithParam<const char*> {};

TEST_P(StackProbeOverflow, TheRecursionOnceThenItsCallersDownToMain) {
    const ProbeRun run = RunProbe(GetParam(), "overflow", false);
    std::printf("stack overflow at %s: crash to saved report in %.2f s\n", GetParam(), run.Seconds);
    ASSERT_FALSE(run.Report.empty()) << run.Output;
    const ThreadFrames threads = ReportThreads(run.Report);
    ASSERT_EQ(threads.size(), 1u) << run.Report;
    ASSERT_FALSE(threads.begin()->second.empty()) << run.Report;
    std::vector<std::string> names;
    for (const Frame& f : threads.begin()->second) {
        const auto space = f.Text.rfind(' ');
        names.push_back(f.Text.substr(space + 1));
    }
    const std::string all = testing::PrintToString(names);
    std::size_t recursion = 0;
    while (recursion < names.size() && names[recursion].rfind("recurse_", 0) == 0) ++recursion;
    EXPECT_GE(recursion, 2u) << all;
    EXPECT_LE(recursion, 3u) << all;
    const std::vector<std::string> below = {"c4", "c3", "c2", "c1", "main"};
    ASSERT_GE(names.size(), recursion + below.size()) << all;
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(recursion),
                                       names.begin() + static_cast<std::ptrdiff_t>(recursion + below.size())),
              below)
        << all;
}

INSTANTIATE_TEST_SUITE_P(Levels, StackProbeOverflow, ::testing::Values("O0", "O2"));

class StackProbeLost : public ::testing::TestWithParam<const char*> {};

// Neither the stack pointer nor the frame pointer leads to the stack: the thread's section names
// the fault's location, and the listing is of the function that holds it.
TEST_P(StackProbeLost, TheLocationAndItsFunctionsListingWithoutPlaceholders) {
    const ProbeRun run = RunProbe(GetParam(), "bad_frame", false);
    ASSERT_FALSE(run.Report.empty()) << run.Output;
    EXPECT_EQ(run.Report.find("will be calculated soon"), std::string::npos) << run.Report;
    const std::regex location(R"(stack not accessible, exception location: *\r?\n[0-9a-f]{16} .*site_bad_frame)");
    EXPECT_TRUE(std::regex_search(run.Report, location)) << run.Report;
    const auto listing = run.Report.find("disassembling:");
    ASSERT_NE(listing, std::string::npos) << run.Report;
    EXPECT_NE(run.Report.find("site_bad_frame", listing), std::string::npos) << run.Report.substr(listing);
}

INSTANTIATE_TEST_SUITE_P(Levels, StackProbeLost, ::testing::Values("O0", "O2"));

} // namespace
} // namespace txdv::vel

namespace txdv::vel {
namespace {

// A thread that faults while another thread's report is made waits inside its own fault
// handler: the report shows it where it faulted, as gdb does at its fault, not inside the
// handler. Under gdb (its frames at the second fault are the judge) and without.
class FaultPairProbe : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(FaultPairProbe, TheSecondFaultingThreadStartsWhereItFaulted) {
    const auto [level, underGdb] = GetParam();
    if (underGdb && !GdbUsable()) GTEST_SKIP() << "gdb is missing";
    testkit::TempDir dir;
    const fs::path probe = dir / "fault_pair_probe";
    fs::copy_file(std::string(level) == "O0" ? TXDV_FAULT_PAIR_PROBE_O0 : TXDV_FAULT_PAIR_PROBE_O2, probe);
    std::string command = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0 DEBUGINFOD_URLS= ";
    if (underGdb)
        command += "gdb -nx -batch -iex 'set debuginfod enabled off' -ex 'set pagination off' -ex run -ex continue "
                   "-ex 'echo SECOND FAULT\\n' -ex 'source " + std::string(TXDV_GDB_FRAMES) +
                   "' -ex 'handle all nostop noprint pass' -ex continue --args ";
    const std::string output = testkit::Run(command + testkit::Quote(probe.string())).Output;
    const std::string report = testkit::ReadFile(dir / "stack_probe.mbr");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex(R"(threads (\d+) (\d+))"))) << output;
    const auto second = static_cast<std::uint32_t>(std::stoul(m[2].str()));
    ASSERT_FALSE(report.empty()) << output;
    const ThreadFrames ours = ReportThreads(report);
    ASSERT_NE(ours.find(second), ours.end()) << report;
    const std::vector<Frame>& mine = ours.at(second);

    std::vector<Frame> theirs;
    if (underGdb) {
        const auto at = output.find("SECOND FAULT\n");
        ASSERT_NE(at, std::string::npos) << output;
        static const std::regex frame(R"(^F (\d+) ([0-9a-f]+) (.+)$)");
        std::istringstream in(output.substr(at));
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, m, frame) && std::stoul(m[1].str()) == second)
                theirs.push_back({static_cast<std::uintptr_t>(std::stoull(m[2].str(), nullptr, 16)), m[3].str()});
        }
        const auto start = std::find_if(theirs.begin(), theirs.end(), [](const Frame& f) { return f.Text == "start_thread"; });
        ASSERT_NE(start, theirs.end()) << output;
        theirs.erase(start + 1, theirs.end());
    } else {
        for (const char* name : {"second_fault_site", "second_b", "second_a", "second_start"}) theirs.push_back({0, name});
    }
    const std::string both = "expected:\n" + Listing(theirs) + "report:\n" + Listing(mine);
    ASSERT_GE(mine.size(), theirs.size()) << both;
    EXPECT_NE(mine[0].Text.find(" second_fault_site"), std::string::npos) << both;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (underGdb)
            EXPECT_LE(theirs[i].Pc - mine[i].Pc, 15u) << "frame " << i << "\n" << both;
        else
            EXPECT_NE(mine[i].Text.find(" " + theirs[i].Text), std::string::npos) << "frame " << i << "\n" << both;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FaultPairProbe, ::testing::Combine(::testing::Values("O0", "O2"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_gdb" : "_plain");
                         });

} // namespace
} // namespace txdv::vel
