// The exception box: the details table of a report of 20,000 lines (500 threads of 40 frames), as
// pure tables and shown in the Qt view; and the time from presenting an exception to the box on
// the screen of an Xvfb, in the process and through the helper process, and from a real crash of
// the sample (a C++ exception out of a slot; a SIGSEGV on the GUI thread) with a real exception
// object to its box (the sample program of the tests prints it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include <QApplication>
#include <QTabBar>

#include "crashreport/delivery/box/details_pages.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/ui/details_view.h"
#include "details_fixtures.h"

// The environment of this process; ShownAfter copies it for the sample, leaving out DISPLAY and
// QT_QPA_PLATFORM.
extern char** environ;

using namespace txdv::vel;

namespace {

// Built once on first call and kept in a static, so its cost falls outside every timed loop: one
// 40-frame trace shared by 500 thread sections gives 500 × 40 = 20,000 frame lines.
const WideString& HugeReport() {
    static const WideString report = [] {
        using namespace details_fixtures;
        std::vector<trace_detail::TComposeLine> frames;
        for (int i = 0; i < 40; ++i)
            frames.push_back(Frame(0x0000555555560000 + i * 0x10, 0x10 + i, i % 3 ? u"txdvostrane" : u"libQt6Widgets.so.6",
                                   i % 3 ? u"unit" + Utf8ToWide(std::to_string(i % 7)) + u".cpp" : u"", i % 3 ? 100 + i : 0,
                                   i % 3 ? i : 0, u"txdv::Function" + Utf8ToWide(std::to_string(i)) + u"(int, char const*)"));
        const WideString trace = trace_detail::ComposeColumns(frames, true, true);
        std::vector<TField> sections;
        for (int t = 0; t < 500; ++t) sections.push_back({u"thread ($" + Utf8ToWide(std::to_string(1000 + t)) + u"):", trace});
        return AssembleReport(LinuxHeader(), sections);
    }();
    return report;
}

// Times only the pure part: splitting the report text into parts and building details page 1 from
// them, with no Qt involved.
void BM_DetailsTable20000Lines(benchmark::State& state) {
    const WideString& report = HugeReport();
    for (auto _ : state) {
        const TReportParts parts = SplitReportText(report);
        const TDetailsPage page = BuildDetailsPage(parts, 1);
        benchmark::DoNotOptimize(page.Rows.data());
    }
}
BENCHMARK(BM_DetailsTable20000Lines)->Unit(benchmark::kMillisecond);

// The QApplication is a static, so it is made on the first run and lives until exit, and repeated
// runs reuse it.
void BM_DetailsView20000Lines(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Offscreen is set only when the caller has not already chosen a platform, so the view can be
    // built without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    // The split happens before the loop, so only making, sizing and rebuilding the view and
    // switching its tab are timed.
    const TReportParts parts = SplitReportText(HugeReport());
    for (auto _ : state) {
        TDetailsView view(QFont(QStringLiteral("Tahoma")), QFont(QStringLiteral("Courier New")), nullptr);
        view.resize(655, 485);
        view.Rebuild(parts);
        view.Tabs()->setCurrentIndex(1);
        benchmark::DoNotOptimize(view.Page().Rows.size());
    }
}
BENCHMARK(BM_DetailsView20000Lines)->Unit(benchmark::kMillisecond);

// An Xvfb for the box benchmarks, its display number chosen by itself.
struct TXvfb {
    // -1 means Xvfb was never started, and the destructor then has nothing to kill.
    pid_t Pid = -1;
    std::string Display;
    // Xvfb is run with -displayfd 3, so it writes the display number it picked, then a newline, to
    // fd 3. The child puts the pipe's write end there with dup2, and that copy has no
    // close-on-exec flag, so it stays open across exec.
    TXvfb() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Reads one byte at a time until a newline, end of file, a read error, or 15 s with no
        // data. On any failure Display stays empty, and BoxShownBenchmark then skips.
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 15000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            Display += c;
        }
        ::close(fds[0]);
    }
    // Stops and reaps Xvfb only if fork gave a child pid.
    ~TXvfb() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
};

// Runs the sample until it says "shown <ms>"; the milliseconds, or -1.
double ShownAfter(const char* mode, const std::string& display) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> env;
    // The sample gets this environment without DISPLAY and QT_QPA_PLATFORM, then DISPLAY=:<n> and
    // xcb, so its box opens on the Xvfb rather than offscreen.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=:" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The strings are copied into std::string because posix_spawn takes non-const char pointers.
    std::string program = TXDV_CRASH_UI_SAMPLE, arg = mode;
    char* argv[] = {program.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The sample's stdout goes into the pipe and its stderr to /dev/null. The parent closes its
    // write end after spawning, so a read returns end of file once the sample is gone.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    double ms = -1;
    if (rc == 0) {
        std::string text;
        pollfd p{out[0], POLLIN, 0};
        // Reads until "shown " and a newline after it have both arrived. Each wait lasts at most
        // 20 s, and a timeout, end of file or error ends the loop. For example "shown 153.2\n"
        // gives atof on the text 6 characters past "shown ", which is 153.2.
        while (text.find("shown ") == std::string::npos || text.find('\n', text.find("shown ")) == std::string::npos) {
            char buffer[256];
            if (::poll(&p, 1, 20000) <= 0) break;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t at = text.find("shown ");
        // Without a "shown " line, ms stays -1.
        if (at != std::string::npos) ms = std::atof(text.c_str() + at + 6);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(out[0]);
    // The helper goes when its socket closes.
    ::usleep(100000);
    return ms;
}

void BoxShownBenchmark(benchmark::State& state, const char* mode) {
    // Static, so a single Xvfb is started on first use, shared by all four box benchmarks and
    // stopped at exit.
    static TXvfb xvfb;
    if (xvfb.Display.empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        const double ms = ShownAfter(mode, xvfb.Display);
        if (ms < 0) {
            state.SkipWithError("the box was not shown");
            return;
        }
        // With manual time, the reported figure is the sample's own milliseconds, turned into
        // seconds. Spawning, reading and the 100 ms pause afterwards are not counted.
        state.SetIterationTime(ms / 1000.0);
    }
}

// Each benchmark passes its mode as the sample's only argument.
void BM_BoxShownInProcess(benchmark::State& state) { BoxShownBenchmark(state, "inprocess"); }
void BM_BoxShownThroughHelper(benchmark::State& state) { BoxShownBenchmark(state, "freeze"); }
void BM_BoxShownAfterSlotThrow(benchmark::State& state) { BoxShownBenchmark(state, "slot-throw"); }
void BM_BoxShownAfterSegvOnGuiThread(benchmark::State& state) { BoxShownBenchmark(state, "segv"); }
// UseManualTime makes SetIterationTime the measured time, and each box benchmark runs exactly 10
// iterations.
BENCHMARK(BM_BoxShownInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BoxShownThroughHelper)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BoxShownAfterSlotThrow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BoxShownAfterSegvOnGuiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
