// The process trace: this program carries settings with "Enabled" on, as a program with the
// reporter switched on does. velTraceProcess writes a report of every thread into the shared
// memory object "/velTraceProcessMap" (or onto the clipboard); gdb calls it in a running probe
// while Python's shared memory holds the object. The object's name is one for all processes, so
// these tests never run beside each other (a resource lock in tests/CMakeLists.txt).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "crashreport/foundation/parked_threads.h"
#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/capture/catching/startup.h"
#include "crashreport/capture/catching/trace_export.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/thread_info.h"
#include "startup_probe_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// A thread id as the report writes it, without its "$".
std::string Hex(std::uint32_t tid) { return WideToUtf8(UIntToHexPadW(tid, 1, u'0')).substr(1); }

// The thread ids the report's thread sections name ("... ($<id>):" or "thread $<id>:", marks such
// as " <suspended>" behind).
std::set<std::string> ReportedThreads(const std::string& report) {
    std::set<std::string> tids;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Marks behind the title: " <suspended>", " <priority:-2>".
        while (line.size() > 2 && line.back() == '>' && line.rfind(" <") != std::string::npos)
            line.resize(line.rfind(" <"));
        const auto dollar = line.rfind('$');
        if (dollar == std::string::npos || line.empty() || line.back() != ':') continue;
        const std::string tail = line.substr(dollar + 1);
        const auto end = tail.find_first_not_of("0123456789abcdef");
        if (end == 0 || end == std::string::npos) continue;
        if (tail.substr(end) == "):" || (tail.substr(end) == ":" && line.rfind("thread $", 0) == 0))
            tids.insert(tail.substr(0, end));
    }
    return tids;
}

std::set<std::string> Tasks(const std::string& folder) {
    std::set<std::string> tids;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        tids.insert(Hex(static_cast<std::uint32_t>(std::stoul(e.path().filename().string()))));
    return tids;
}

class MapObject {
public:
    explicit MapObject(off_t size) {
        ::shm_unlink(TraceProcessMapName);
        const int fd = ::shm_open(TraceProcessMapName, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            (void)!::ftruncate(fd, size);
            ::close(fd);
        }
    }
    ~MapObject() { ::shm_unlink(TraceProcessMapName); }
    std::string Bytes() const {
        std::ifstream in(std::string("/dev/shm") + TraceProcessMapName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

std::vector<std::string>& Clipboard() {
    static std::vector<std::string> texts;
    return texts;
}

class VelTraceProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeCrashReporter(); }
    static void TearDownTestSuite() { FinalizeCrashReporter(); }
};

TEST_F(VelTraceProcess, TheReportListsEveryThreadAndGoesWhereTheSizeSays) {
    ASSERT_EQ(ReporterState(), TReporterState::Active) << "this program's settings switch the reporter on";
    testing::ParkedThreads parked(3);
    const std::set<std::string> tasks = Tasks("/proc/self/task");
    ClipboardHook.store([](const WideString& text) { Clipboard().push_back(WideToUtf8(text)); });

    std::string full;
    {
        const MapObject object(65536);
        EXPECT_EQ(velTraceProcess(65536), 0);
        const std::string bytes = object.Bytes();
        ASSERT_NE(bytes.find('\0'), std::string::npos);
        full = bytes.substr(0, bytes.find('\0'));
    }
    EXPECT_EQ(ReportedThreads(full), tasks) << full;
    // The calling thread keeps its name in the report: here it is the main thread.
    EXPECT_NE(full.find("main thread ($" + Hex(MainThreadId()) + "):"), std::string::npos) << full;

    // The object is smaller than the size given: the text stops at its end, with its zero byte.
    {
        const MapObject object(300);
        EXPECT_EQ(velTraceProcess(65536), 0);
        const std::string bytes = object.Bytes();
        ASSERT_EQ(bytes.size(), 300u);
        EXPECT_EQ(bytes.back(), '\0');
        EXPECT_EQ(bytes.substr(0, 10), full.substr(0, 10));
    }
    // A size of 1 leaves room for the zero byte only.
    {
        const MapObject object(64);
        EXPECT_EQ(velTraceProcess(1), 0);
        EXPECT_EQ(object.Bytes(), std::string(64, '\0'));
    }
    // Without the object nothing is written and nothing fails.
    ::shm_unlink(TraceProcessMapName);
    EXPECT_EQ(velTraceProcess(65536), 0);
    EXPECT_FALSE(std::filesystem::exists(std::string("/dev/shm") + TraceProcessMapName)) << "never made by us";
    // A size of 0 or below puts the report on the clipboard.
    Clipboard().clear();
    EXPECT_EQ(velTraceProcess(0), 0);
    EXPECT_EQ(velTraceProcess(-1), 0);
    ASSERT_EQ(Clipboard().size(), 2u);
    for (const std::string& text : Clipboard()) EXPECT_EQ(ReportedThreads(text), tasks);
    ClipboardHook.store(nullptr);

    // The calling thread keeps its own name; the trace's name is gone.
    std::uintptr_t creator = 0;
    std::uint32_t creatorThread = 0;
    EXPECT_EQ(WideToUtf8(GetThreadDisplayText(MainThreadId(), true, creator, creatorThread)),
              "main thread ($" + Hex(MainThreadId()) + ")");
}

// The lines of the section titled by the line that ends with "$<id>):" or "$<id>:".
std::vector<std::string> SectionOf(const std::string& report, std::uint32_t tid) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    std::string tail = "$";
    tail += Hex(tid);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inside && line.empty()) break;
        // Marks behind the title: " <suspended>", " <priority:-2>".
        std::string title = line;
        while (title.size() > 2 && title.back() == '>' && title.rfind(" <") != std::string::npos)
            title.resize(title.rfind(" <"));
        const auto at = title.rfind(tail);
        if (!inside && at != std::string::npos &&
            (title.compare(at + tail.size(), std::string::npos, "):") == 0 ||
             title.compare(at + tail.size(), std::string::npos, ":") == 0))
            inside = true;
        if (inside) lines.push_back(line);
    }
    return lines;
}

// Started by the program's own call; the thread names itself past the reporter's hooks.
__attribute__((noinline)) std::thread StartTextureWorker(int readEnd, std::atomic<std::uint32_t>& tid) {
    std::thread worker([readEnd, &tid] {
        ::prctl(PR_SET_NAME, "tex-worker");
        tid = CurrentThreadId();
        char c;
        while (::read(readEnd, &c, 1) < 0) {
        }
    });
    asm volatile("");
    return worker;
}

TEST_F(VelTraceProcess, ThreadsAreNamedByTheSystemCreatedByTheirCallerAndTheCallerStartsItsSection) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::atomic<std::uint32_t> tid{0};
    std::thread worker = StartTextureWorker(pipeFds[0], tid);
    while (tid == 0) std::this_thread::yield();
    std::string report;
    {
        const MapObject object(1 << 20);
        EXPECT_EQ(velTraceProcess(1 << 20), 0);
        const std::string bytes = object.Bytes();
        report = bytes.substr(0, bytes.find('\0'));
    }
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    worker.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    const std::vector<std::string> section = SectionOf(report, tid);
    ASSERT_GE(section.size(), 3u) << report;
    EXPECT_EQ(section[0], "tex-worker ($" + Hex(tid) + "):") << report;
    EXPECT_EQ(section[section.size() - 2], ">> created by main thread ($" + Hex(MainThreadId()) + ") at:") << report;
    EXPECT_NE(section.back().find("StartTextureWorker"), std::string::npos) << report;
    // The calling thread's section starts in this test, not in the reporter.
    const std::vector<std::string> main = SectionOf(report, MainThreadId());
    ASSERT_GE(main.size(), 2u) << report;
    EXPECT_NE(main[1].find("TestBody"), std::string::npos) << report;
}

TEST(VelTraceProcessGdb, GdbCallsTheExportInARunningProgram) {
    if (!std::filesystem::exists("/usr/bin/gdb")) GTEST_SKIP() << "gdb is not installed";
    const std::string symbols = testkit::Run("nm -D " + Quote(TXDV_STARTUP_PROBE_ON)).Output;
    EXPECT_NE(symbols.find(" T velTraceProcess"), std::string::npos) << symbols;

    TStartupProbe probe(TXDV_STARTUP_PROBE_ON, "run");
    ASSERT_EQ(probe.ReadyLine().substr(0, 7), "ready 2");
    const CommandResult r = testkit::Run("/usr/bin/python3 " + Quote(TXDV_TRACE_VIA_GDB) + " " +
                                         std::to_string(probe.Pid()) + " 65536 65536");
    ASSERT_EQ(r.Status, 0) << r.Output;
    const auto textAt = r.Output.find("\ntext\n");
    ASSERT_NE(textAt, std::string::npos) << r.Output;
    std::istringstream head(r.Output.substr(0, textAt));
    std::string gdbLine, taskLine;
    std::getline(head, gdbLine);
    std::getline(head, taskLine);
    // gdb 13 on a newer kernel runs the call but fails to put the registers back afterwards.
    EXPECT_TRUE(gdbLine == "gdb 0" || gdbLine == "gdb restore failed") << r.Output;
    std::set<std::string> tasks;
    std::istringstream taskWords(taskLine.substr(6));
    for (std::string tid; taskWords >> tid;) tasks.insert(Hex(static_cast<std::uint32_t>(std::stoul(tid))));
    EXPECT_GE(tasks.size(), 5u) << "four of the probe, the handler thread";
    const std::string report = r.Output.substr(textAt + 6);
    EXPECT_EQ(ReportedThreads(report), tasks) << report;
    EXPECT_EQ(probe.Finish(), 0) << "the probe runs on after the call";
}

// One frame of a thread: its address and the function's name (ours: the whole line).
struct TFrame {
    std::uintptr_t Pc = 0;
    std::string Text;
};
using TThreadFrames = std::map<std::uint32_t, std::vector<TFrame>>;

// eu-stack's frames of every thread: "TID 123:" then "#0  0x00007f... name".
TThreadFrames EuStackThreads(const std::string& output) {
    static const std::regex tidLine(R"(^TID (\d+):$)");
    static const std::regex frameLine(R"(^#\d+\s+0x([0-9a-f]+)\s*(.*)$)");
    TThreadFrames threads;
    std::vector<TFrame>* current = nullptr;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, tidLine))
            current = &threads[static_cast<std::uint32_t>(std::stoul(m[1].str()))];
        else if (current != nullptr && std::regex_match(line, m, frameLine))
            current->push_back({static_cast<std::uintptr_t>(std::stoull(m[1].str(), nullptr, 16)), m[2].str()});
    }
    return threads;
}

// The frame lines of a thread's section, up to the line naming its creator.
std::vector<TFrame> SectionFrames(const std::vector<std::string>& section) {
    static const std::regex frameLine(R"(^([0-9a-f]{16}) .*)");
    std::vector<TFrame> frames;
    for (std::size_t i = 1; i < section.size() && section[i].rfind(">>", 0) != 0; ++i) {
        std::smatch m;
        if (std::regex_match(section[i], m, frameLine))
            frames.push_back({static_cast<std::uintptr_t>(std::stoull(m[1].str(), nullptr, 16)), section[i]});
    }
    return frames;
}

// The wait probe's threads once they all wait, from its "ready" line: park_read, park_cond,
// park_sleep, park_poll, park_futex and park_busy. Empty when it gives no such line.
std::vector<std::uint32_t> WaitingThreads(TStartupProbe& probe) {
    std::istringstream ready(probe.ReadyLine());
    std::string word;
    std::vector<std::uint32_t> tids;
    if (!(ready >> word) || word != "ready") return tids;
    for (std::uint32_t tid = 0; ready >> tid;) tids.push_back(tid);
    return tids;
}

std::string Listing(const std::vector<TFrame>& frames) {
    std::ostringstream out;
    for (const TFrame& f : frames) out << "  " << std::hex << f.Pc << " " << f.Text << "\n";
    return out.str();
}

// The README's command on a program whose threads wait in read(), pthread_cond_wait(),
// nanosleep(), poll() and a futex, one spinning: each thread's section holds the frames eu-stack
// found a moment before, in order, its innermost included. eu-stack gives return addresses
// where we give the call in front of them (up to 15 bytes before); at the innermost frame both
// give the current address, or we the start of a system call the capture made restart (2 bytes
// before). The spinning thread has moved on meanwhile: its innermost frame is compared by its
// function. The thread gdb calls in on starts at the entry of the function it interrupted (gdb
// keeps the interrupted registers to itself; the function is the one its caller's call reaches),
// and its frames come from the stack scan alone:
// they must hold eu-stack's in order, but may hold old return addresses among them (the
// sanitizers' interceptors keep large frames).
TEST(VelTraceProcessGdb, EveryThreadHoldsEuStacksFramesInOrder) {
    if (testkit::Run("command -v gdb && command -v eu-stack").Status != 0) GTEST_SKIP() << "gdb or eu-stack missing";
    TStartupProbe probe(TXDV_WAIT_PROBE, "read");
    const std::vector<std::uint32_t> parked = WaitingThreads(probe);
    ASSERT_EQ(parked.size(), 6u);
    const std::uint32_t spinner = parked[5];

    const CommandResult eu = testkit::Run("eu-stack -p " + std::to_string(probe.Pid()));
    const TThreadFrames theirs = EuStackThreads(eu.Output);
    ASSERT_EQ(theirs.size(), 8u) << "main, the handler thread and six parked ones\n" << eu.Output;
    const CommandResult r = testkit::Run("DEBUGINFOD_URLS= /usr/bin/python3 " + Quote(TXDV_TRACE_VIA_GDB) + " " +
                                         std::to_string(probe.Pid()) + " 65536 65536");
    ASSERT_EQ(r.Status, 0) << r.Output;
    // gdb 13 on a newer kernel runs the call but fails to put the registers back afterwards.
    ASSERT_TRUE(r.Output.rfind("gdb 0\n", 0) == 0 || r.Output.rfind("gdb restore failed\n", 0) == 0) << r.Output;
    const auto textAt = r.Output.find("\ntext\n");
    ASSERT_NE(textAt, std::string::npos) << r.Output;
    const std::string report = r.Output.substr(textAt + 6);

    for (const auto& [tid, frames] : theirs) {
        SCOPED_TRACE("thread " + std::to_string(tid));
        const std::vector<TFrame> mine = SectionFrames(SectionOf(report, tid));
        const bool caller = tid == static_cast<std::uint32_t>(probe.Pid());
        const std::vector<TFrame>& expected = frames;
        const std::string both = "eu-stack:\n" + Listing(frames) + "report:\n" + Listing(mine);
        ASSERT_GE(mine.size(), expected.size()) << both << report;
        if (caller) {
            EXPECT_LE(mine[0].Pc, expected[0].Pc) << "the interrupted function at its entry\n" << both;
            EXPECT_LT(expected[0].Pc - mine[0].Pc, 0x400u) << "the interrupted function at its entry\n" << both;
            std::size_t next = 1;
            for (std::size_t i = 1; i < expected.size(); ++i) {
                const TFrame& f = expected[i];
                while (next < mine.size() && f.Pc - mine[next].Pc > 15u) ++next;
                EXPECT_LT(next, mine.size()) << std::hex << f.Pc << " " << f.Text << " missing\n" << both;
                ++next;
            }
            EXPECT_LE(expected[1].Pc - mine[1].Pc, 15u) << "then the interrupted function's caller\n" << both;
            continue;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i == 0 && tid == spinner) {
                EXPECT_NE(mine[0].Text.find(" " + expected[0].Text), std::string::npos) << both;
                continue;
            }
            EXPECT_LE(expected[i].Pc - mine[i].Pc, 15u) << "frame " << i << "\n" << both;
        }
    }
    EXPECT_EQ(probe.Finish(), 0) << "the probe runs on after the call";
}

class VelTracedProcess : public ::testing::Test {};

// A freeze report made while a tracer holds the main thread stopped (as a debugger at its prompt
// does): the other threads are not traced and answer the usual signal; the held one gives what
// /proc shows. Every section has frames, each parked thread's its own function, and the line of
// the thread that made it.
TEST_F(VelTracedProcess, AFreezeReportWhileATracerHoldsTheMainThreadShowsEveryThreadAndItsCreator) {
    testkit::TempDir dir;
    const auto program = dir / "wait_probe";
    std::filesystem::copy_file(TXDV_WAIT_PROBE_FREEZE, program);
    TStartupProbe probe(program.string(), "pump");
    const std::vector<std::uint32_t> parked = WaitingThreads(probe);
    ASSERT_EQ(parked.size(), 6u);
    const pid_t main = probe.Pid();
    // A freeze report leaves out the crash reporter's own threads.
    std::set<std::string> tasks;
    for (const std::string& tid : probe.Tasks()) {
        const std::string comm = testkit::ReadFile("/proc/" + std::to_string(main) + "/task/" + tid + "/comm");
        if (comm.rfind("velExcept - ", 0) != 0) tasks.insert(Hex(static_cast<std::uint32_t>(std::stoul(tid))));
    }

    if (::ptrace(PTRACE_SEIZE, main, nullptr, nullptr) != 0) GTEST_SKIP() << "may not trace here";
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, main, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(main, &status, __WALL), main);
    // Where the held thread stands: the last value of its system call line.
    std::istringstream syscallLine(testkit::ReadFile("/proc/" + std::to_string(main) + "/syscall"));
    std::string heldAt;
    for (std::string word; syscallLine >> word;) heldAt = word;
    // The watch reports the held main thread after a second. The report file is made empty
    // first and then replaced whole by the report.
    const auto saved = dir / "wait-freeze.mbr";
    std::error_code ec;
    for (int i = 0; i < 1200 && !(std::filesystem::file_size(saved, ec) > 0 && !ec); ++i) ::usleep(50000);
    const std::string report = testkit::ReadFile(saved);
    ::ptrace(PTRACE_DETACH, main, nullptr, nullptr);
    EXPECT_EQ(probe.Finish(), 0);
    ASSERT_FALSE(report.empty()) << "no freeze report";

    EXPECT_EQ(ReportedThreads(report), tasks) << report;
    const std::vector<std::string> mainSection = SectionOf(report, static_cast<std::uint32_t>(main));
    ASSERT_FALSE(mainSection.empty()) << report;
    EXPECT_NE(mainSection[0].find("<suspended>"), std::string::npos) << mainSection[0];
    const std::vector<TFrame> mainFrames = SectionFrames(mainSection);
    ASSERT_FALSE(mainFrames.empty()) << report;
    EXPECT_EQ(mainFrames[0].Pc, std::stoull(heldAt, nullptr, 16)) << "where it is held: " << mainFrames[0].Text;
    const char* functions[] = {"park_read", "park_cond", "park_sleep", "park_poll", "park_futex", "park_busy"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(functions[i]);
        const std::vector<std::string> section = SectionOf(report, parked[i]);
        const std::vector<TFrame> frames = SectionFrames(section);
        const std::string text = ::testing::PrintToString(section);
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                                [&](const TFrame& f) { return f.Text.find(functions[i]) != std::string::npos; }))
            << text;
        ASSERT_GE(section.size(), 3u) << text;
        EXPECT_EQ(section[section.size() - 2], ">> created by main thread ($" + Hex(static_cast<std::uint32_t>(main)) + ") at:")
            << text;
        EXPECT_NE(section.back().find(" main"), std::string::npos) << text;
    }
    // Every section: frames or the reason there are none.
    for (const std::string& tid : tasks) {
        const std::vector<std::string> section = SectionOf(report, static_cast<std::uint32_t>(std::stoul(tid, nullptr, 16)));
        ASSERT_GE(section.size(), 2u) << tid << "\n" << report;
        EXPECT_TRUE(!SectionFrames(section).empty() || section[1].rfind(">> ", 0) == 0) << tid << "\n" << report;
    }
}

} // namespace
} // namespace txdv::vel
