// Start-up and shutdown: what the settings let start-up make (nothing, the thread-name map only,
// every piece in order), what shutdown undoes, a probe program that must run unchanged with the
// default settings, the restart hand-over it reads at start-up, and the process trace's copy
// into shared memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crashreport/capture/catching/restart_app_handover.h"
#include "crashreport/capture/catching/startup.h"
#include "crashreport/capture/catching/trace_export.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/capture/settings_test_support.h"
#include "crashreport/capture/startup_probe_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// --- start and stop with recording pieces

std::vector<std::string>& Calls() {
    // Every recording piece appends to this one list, so a test reads the order in which start-up
    // and shutdown called the pieces; it is cleared in SetUp and again before each start and each
    // stop that is compared.
    static std::vector<std::string> calls;
    return calls;
}

// Each piece does nothing but append its name, so no thread, patch or signal handler is really
// made. The two pieces that return a result return true, so start-up goes on past them.
TReporterPieces RecordingPieces() {
    TReporterPieces p;
    p.InstallPatches = [] { Calls().push_back("patch"); };
    p.RestorePatches = [] { Calls().push_back("restore"); };
    p.StartHandlerThread = [] {
        Calls().push_back("handler");
        return true;
    };
    p.StopHandlerThread = [] { Calls().push_back("stop handler"); };
    p.RegisterSyncMessage = [] { Calls().push_back("sync"); };
    p.UnregisterSyncMessage = [] { Calls().push_back("unsync"); };
    p.InstallThreadHooks = [] { Calls().push_back("thread hooks"); };
    p.RemoveThreadHooks = [] { Calls().push_back("unhook threads"); };
    // The timeout taken from the settings becomes part of the name, so a FreezeTimeout of 7
    // records "freeze 7" and the test also checks the value that was passed on.
    p.StartFreezeWatch = [](std::int64_t seconds) {
        Calls().push_back("freeze " + std::to_string(seconds));
        return true;
    };
    p.StopFreezeWatch = [] { Calls().push_back("stop freeze"); };
    p.ReserveEmergencyMemory = [] { Calls().push_back("reserve"); };
    p.ReleaseEmergencyMemory = [] { Calls().push_back("release"); };
    p.ReleaseHolding = [] { Calls().push_back("holding"); };
    return p;
}

// SetUp installs the recording pieces before any test starts the reporter. TearDown stops the
// reporter before it puts the default pieces back, so undoing whatever a test left running goes
// through the recording pieces.
class VelStartup : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ReporterPieces() = RecordingPieces();
        Calls().clear();
    }
    void TearDown() override {
        StopCrashReporter();
        ReporterPieces() = DefaultReporterPieces();
        SettingsFixture::TearDown();
    }
    // Our own module carries stream (none: no settings resource at all).
    void OwnSettings(const std::string* stream) {
        // The same module serves as both our own module and the main one. Without a stream, the
        // module has no settings resource at all, which is different from a stream that turns the
        // reporter off.
        Modules.Own = Modules.Main = stream != nullptr ? Modules.Add(*stream) : Modules.AddWithout();
    }
    static std::string MainThreadText() {
        // The creator address and creator thread are out-parameters that the call needs; only the
        // returned display text is compared.
        std::uintptr_t creator = 0;
        std::uint32_t creatorThread = 0;
        return WideToUtf8(GetThreadDisplayText(MainThreadId(), true, creator, creatorThread));
    }
};

TEST_F(VelStartup, TheSettingsDecideWhatStartsAndStopUndoesIt) {
    const std::string off = TStreamBuilder().Bool("Enabled", false).End();
    const std::string on = TStreamBuilder().Bool("Enabled", true).Bool("CheckFreeze", false).End();
    const std::string watch = TStreamBuilder().Bool("Enabled", true).Bool("CheckFreeze", true).Int("FreezeTimeout", 7).End();
    // The text the thread-name map must give the main thread: the words "main thread" followed by
    // its id in hex inside parentheses.
    const std::string mainThread = "main thread (" + WideToUtf8(UIntToHexPadW(MainThreadId(), 1, u'0')) + ")";
    // With no settings, start-up leaves the state NotStarted and makes no map. Enabled off gives
    // Idle and a map but calls no piece. Enabled on calls the pieces in a fixed order. Shutdown
    // does not simply reverse that order: the patches are restored first, and the holding is
    // released just before the emergency memory.
    const struct {
        const char* Name;
        const std::string* Stream;
        TReporterState Started;
        bool Map;
        std::vector<std::string> StartCalls, StopCalls;
    } cases[] = {
        {"no settings", nullptr, TReporterState::NotStarted, false, {}, {}},
        {"Enabled off", &off, TReporterState::Idle, true, {}, {}},
        {"Enabled on",
         &on,
         TReporterState::Active,
         true,
         {"patch", "handler", "sync", "thread hooks", "reserve"},
         {"restore", "unhook threads", "unsync", "stop handler", "holding", "release"}},
        {"with the freeze watch",
         &watch,
         TReporterState::Active,
         true,
         {"patch", "handler", "sync", "thread hooks", "freeze 7", "reserve"},
         {"restore", "stop freeze", "unhook threads", "unsync", "stop handler", "holding", "release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        OwnSettings(c.Stream);
        // The list is cleared here so that only what StartCrashReporter calls is compared with
        // StartCalls.
        Calls().clear();
        StartCrashReporter();
        EXPECT_EQ(ReporterState(), c.Started);
        EXPECT_EQ(Calls(), c.StartCalls);
        // The map exists in both the Idle and the Active case, so thread names are kept even while
        // the reporter is off.
        EXPECT_EQ(ThreadNameMap() != nullptr, c.Map);
        if (c.Map) {
            EXPECT_EQ(MainThreadText(), mainThread);
        }
        // Settings are kept whenever a stream exists, even one that has Enabled off.
        EXPECT_EQ(MainSettings().get() != nullptr, c.Stream != nullptr);
        Calls().clear();
        StopCrashReporter();
        EXPECT_EQ(Calls(), c.StopCalls);
        // In every case, stopping drops both the map and the settings, whatever start-up made.
        EXPECT_EQ(ThreadNameMap(), nullptr);
        EXPECT_EQ(MainSettings().get(), nullptr);
        // A second stop finds nothing left to undo.
        Calls().clear();
        StopCrashReporter();
        EXPECT_TRUE(Calls().empty());
    }
}

// The thread-name map is reference counted across copies of the reporter in one process. A copy
// that joins an existing map uses that same map, and only the last release removes it.
TEST_F(VelStartup, ASecondReporterJoinsTheMapAndTheLastOneClosesIt) {
    const std::string off = TStreamBuilder().Bool("Enabled", false).End();
    OwnSettings(&off);
    // Another copy of the reporter in the process made the map first.
    TThreadNameMapRec* map = AcquireThreadNameMap();
    StartCrashReporter();
    EXPECT_EQ(ThreadNameMap(), map);
    EXPECT_EQ(map->RefCount, 2);
    StopCrashReporter();
    EXPECT_EQ(ThreadNameMap(), map) << "the other copy still holds it";
    EXPECT_EQ(map->RefCount, 1);
    // Ours has already stopped, so this release is the last one and the map goes away.
    ReleaseThreadNameMap();
    EXPECT_EQ(ThreadNameMap(), nullptr);
}

TEST_F(VelStartup, TheStartUpHooksAreInPlaceWhateverTheSettings) {
    OwnSettings(nullptr);
    // Both hooks are reset first, so the checks below can only pass if StartCrashReporter installs
    // them, and here it runs with no settings at all.
    LeakCheckHook.store(nullptr);
    TextVarProviders() = DefaultTextVarProviders();
    StartCrashReporter();
    EXPECT_NE(LeakCheckHook.load(), nullptr);
    EXPECT_EQ(TextVarProviders().ModuleVersion, &SettingsModuleVersion);
    // Without a "VersionVar" the file's own version text stands.
    EXPECT_EQ(SettingsModuleVersion(Modules.Own), DefaultTextVarProviders().ModuleVersion(Modules.Own));
    // The default providers are put back so that no later test sees the settings-based version
    // lookup.
    TextVarProviders() = DefaultTextVarProviders();
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer a heap block can be hidden from the leak report. In other builds the
    // call returns false because there is nothing to hide it from.
    EXPECT_TRUE(HideFromLeakCheck(new int(5))) << "the leak checker takes the block out of its report";
#else
    int kept = 0;
    EXPECT_FALSE(HideFromLeakCheck(&kept)) << "no leak checker in this build";
#endif
}

// --- the program's start-up seen from outside

// The code of every file the probe has mapped (its program, libc, libstdc++, ...) as the running
// probe holds it equals the file's bytes. False when something differs or nothing was compared.
bool CodeAsInFiles(pid_t pid) {
    // This reads another process's maps and memory through /proc. Each executable mapping backed
    // by a file is compared with the bytes of that file at the mapping's offset.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    int compared = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, perms, offset, device, inode, path;
        in >> range >> perms >> offset >> device >> inode >> path;
        // Mappings with no path or a bracketed name such as the stack or vdso are skipped, as are
        // mappings that cannot execute.
        if (path.empty() || path[0] != '/' || perms.find('x') == std::string::npos) continue;
        std::ifstream file(path, std::ios::binary);
        // A maps range has the form "low-high" in hex; the difference between the two is the
        // number of bytes to compare.
        const auto low = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const auto high = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        std::string inMemory(high - low, '\0'), inFile(high - low, '\0');
        mem.seekg(static_cast<std::streamoff>(low));
        mem.read(inMemory.data(), static_cast<std::streamsize>(inMemory.size()));
        file.seekg(static_cast<std::streamoff>(std::stoull(offset, nullptr, 16)));
        file.read(inFile.data(), static_cast<std::streamsize>(inFile.size()));
        // The last page may reach past the end of the file: only the bytes the file has count.
        inMemory.resize(static_cast<std::size_t>(file.gcount()));
        inFile.resize(static_cast<std::size_t>(file.gcount()));
        // A failed read of the process memory also counts as a difference, so memory that could
        // not be read never passes the check.
        if (!mem || inMemory != inFile) return false;
        ++compared;
    }
    // When nothing was compared the answer is false, so a probe whose maps could not be read does
    // not pass as unchanged.
    return compared > 0;
}

TEST(VelStartupProbe, WithoutSettingsOrWithEnabledOffTheProgramRunsUnchanged) {
    // The baseline probe runs without the reporter. Its thread count, its SigCgt line (the signals
    // it catches) and its code are what every other run is measured against.
    TStartupProbe baseline(TXDV_STARTUP_PROBE_NONE, "baseline");
    ASSERT_EQ(baseline.ReadyLine(), "ready 0 0 0 0 0");
    const auto tasks = baseline.Tasks().size();
    const std::string sigCgt = baseline.StatusLine("SigCgt");
    ASSERT_FALSE(sigCgt.empty());
    ASSERT_TRUE(CodeAsInFiles(baseline.Pid()));
    const struct {
        const char* Program;
        // The first field of the ready line is the state; the fields after it are the probe's own
        // counters.
        const char* Ready;  // state 0: not started, 1: idle, 2: active
        bool Unchanged;
    } cases[] = {
        {TXDV_STARTUP_PROBE_NONE, "ready 0 0 0 0 0", true},
        {TXDV_STARTUP_PROBE_OFF, "ready 1 0 0 0 0", true},
        // The same probe with the reporter switched on, so the checks are seen to notice it.
        {TXDV_STARTUP_PROBE_ON, "ready 2 0 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Program);
        TStartupProbe probe(c.Program, "run");
        const std::string ready = probe.ReadyLine();
        if (c.Unchanged) {
            EXPECT_EQ(ready, c.Ready);
            EXPECT_EQ(probe.Tasks().size(), tasks) << "no thread of the reporter";
            EXPECT_EQ(probe.StatusLine("SigCgt"), sigCgt) << "no signal handler of the reporter";
            EXPECT_TRUE(CodeAsInFiles(probe.Pid())) << "no patched byte";
        } else {
            // Only the first 11 characters are compared for the active probe, so fields after them
            // may vary.
            EXPECT_EQ(ready.substr(0, 11), c.Ready);
            EXPECT_GT(probe.Tasks().size(), tasks);
            EXPECT_NE(probe.StatusLine("SigCgt"), sigCgt);
            EXPECT_FALSE(CodeAsInFiles(probe.Pid()));
        }
        const int status = probe.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The baseline stays running through all the cases and is only finished here, after they are
    // compared with it.
    EXPECT_EQ(baseline.Finish(), 0);
}

TEST(VelStartupProbe, TheRestartHandOverIsTakenOnlyWhenItIsOursAndWhole) {
    TRestartMapRec whole;
    // The record names a process that has already ended: a forked child that exits at once and is
    // reaped before its id is used.
    whole.OldProcessId = 0;  // replaced by an ended process below
    for (std::size_t i = 0; i < whole.History.size(); ++i) whole.History[i] = 13000000000ULL + i;
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    whole.OldProcessId = static_cast<std::uint32_t>(ended);

    enum Kind { None, Whole, Truncated, OpenToOthers };
    const struct {
        const char* Name;
        Kind Record;
        const char* Ready;
        // Only the whole record is taken, and it changes the ready line to "ready 1 1 10 0 0". A
        // record that others may write is refused and stays in place, while every other record is
        // removed at start-up.
        bool LeftInPlace;  // the name still exists after start-up
    } cases[] = {
        {"no record", None, "ready 1 0 0 0 0", false},
        {"a whole record", Whole, "ready 1 1 10 0 0", false},
        {"a truncated record", Truncated, "ready 1 0 0 0 0", false},
        {"a record others may write", OpenToOthers, "ready 1 0 0 0 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The record is written between starting the probe and calling Release, so it is in place
        // when the probe reads it.
        TStartupProbe probe(TXDV_STARTUP_PROBE_OFF, "run", true);
        const std::string name = RestartHandOverName(probe.Pid());
        if (c.Record != None) {
            const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            // The truncated case keeps only the first 40 bytes of the record, so the object is
            // shorter than a whole record.
            const std::size_t size = c.Record == Truncated ? 40 : sizeof whole;
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
            ASSERT_EQ(::pwrite(fd, &whole, size, 0), static_cast<ssize_t>(size));
            if (c.Record == OpenToOthers) {
                ASSERT_EQ(::fchmod(fd, 0666), 0);
            }
            ::close(fd);
        }
        probe.Release();
        EXPECT_EQ(probe.ReadyLine(), c.Ready);
        EXPECT_EQ(probe.Finish(), 0);
        EXPECT_EQ(RestartHandOverExists(probe.Pid()), c.LeftInPlace);
        // Removing the name makes sure that no record left in place reaches the next case, which
        // starts a new probe.
        RemoveRestartHandOver(probe.Pid());
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    // A file that is missing or cannot be read gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits up to limitMs for the file to hold text; what it holds then.
std::string WaitForText(const std::filesystem::path& path, const std::string& text, int limitMs) {
    // The file is polled every 20 ms, so a limit of 120000 means up to 6000 reads. If the text
    // never appears, whatever the file held last is returned anyway.
    std::string content;
    for (int waited = 0; waited < limitMs; waited += 20) {
        content = ReadFile(path);
        if (content.find(text) != std::string::npos) break;
        ::usleep(20000);
    }
    return content;
}

TEST(VelStartupProbe, TheFreezeWatchHearsAMainThreadThatPumpsAndReportsOneThatDoesNot) {
    // The probe's settings: a freeze after 1 s, its report saved beside the program.
    const auto report = std::filesystem::path(TXDV_STARTUP_PROBE_FREEZE).parent_path() / "startup-freeze.mbr";
    const struct {
        const char* Mode;
        bool Frozen;
    } cases[] = {{"pump", false}, {"run", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        // The report from an earlier case is deleted first, so the existence check after Finish
        // reflects only this case's run.
        std::filesystem::remove(report);
        TStartupProbe probe(TXDV_STARTUP_PROBE_FREEZE, c.Mode);
        // State 2 means active: the freeze watch is only running when the reporter is active.
        EXPECT_EQ(probe.ReadyLine().substr(0, 7), "ready 2");
        if (c.Frozen) {
            // A main thread that never answers: the report comes a little after the time-out.
            const std::string text = WaitForText(report, "frozen", 120000);
            EXPECT_NE(text.find("frozen"), std::string::npos) << text.substr(0, 2000);
        } else {
            // Thirty pings, a tenth of the time-out apart, each one answered: three time-outs
            // in which the watch heard the main thread.
            EXPECT_EQ(probe.NextLine(120000), "pinged 30");
        }
        EXPECT_EQ(probe.Finish(), 0);
        EXPECT_EQ(std::filesystem::exists(report), c.Frozen);
    }
    std::filesystem::remove(report);
}

// --- how the probe ends: exit(), a forked child's fault, a fault while a library loads

class VelProbeEnding : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(Report);
        // mkdtemp needs a writable array, because it replaces the XXXXXX in place with the name of
        // the new folder.
        char dir[] = "/tmp/vel-ending-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        Dir = dir;
    }
    void TearDown() override {
        std::filesystem::remove(Report);
        std::filesystem::remove_all(Dir);
    }
    // The probe's error output goes to a file in the temporary folder, so each test can require it
    // to be empty or free of particular messages.
    TProbeOptions Options(std::vector<std::string> args, bool crashes) const {
        TProbeOptions options;
        options.Args = std::move(args);
        // A crash goes to our handler, not the sanitizer's; an exit keeps the leak check.
        if (crashes) options.ExtraEnv = {"ASAN_OPTIONS=handle_segv=0:detect_leaks=0"};
        options.ErrFile = (Dir / "err").string();
        return options;
    }
    std::string Err() const { return ReadFile(Dir / "err"); }

    // The probe's settings save a report beside it ("startup-ending.mbr"), with no box.
    const std::filesystem::path Report =
        std::filesystem::path(TXDV_STARTUP_PROBE_ENDING).parent_path() / "startup-ending.mbr";
    std::filesystem::path Dir;
};

TEST_F(VelProbeEnding, ExitEndsWithItsCodeAndNoReportFromAnyThread) {
    const struct {
        const char* Mode;
        const char* Ending;
    } cases[] = {{"run", "exit-main"}, {"run", "exit-worker"}, {"pump", "exit-main"}, {"pump", "exit-worker"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " " + c.Ending);
        TStartupProbe probe(TXDV_STARTUP_PROBE_ENDING, c.Mode, false, Options({c.Ending}, false));
        EXPECT_EQ(probe.ReadyLine().substr(0, 7), "ready 2");
        const int status = probe.WaitForEnd(60000);
        // Both the run and the pump main loop, and an exit from either the main thread or a
        // worker, must end with code 3 and leave no report.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << Err();
        EXPECT_FALSE(std::filesystem::exists(Report)) << ReadFile(Report).substr(0, 2000);
        // Nothing from the runtime's terminate, the C library's heap checks or the sanitizers.
        EXPECT_EQ(Err(), "");
    }
}

TEST_F(VelProbeEnding, AForkedChildsFaultEndsTheChildAtOnceAndLeavesTheParentRunning) {
    TStartupProbe probe(TXDV_STARTUP_PROBE_ENDING, "run", false, Options({"fork-fault"}, true));
    EXPECT_EQ(probe.ReadyLine().substr(0, 7), "ready 2");
    const std::string child = probe.NextLine(60000);
    ASSERT_EQ(child.rfind("child ", 0), 0u) << "the parent ended\n" << Err();
    // The probe passes on the child's wait status after the word "child ", so the status must show
    // the child was killed by SIGSEGV rather than exiting normally.
    const int status = std::stoi(child.substr(6));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << "\n" << Err();
    // The parent goes on as it would have, and ends when asked.
    EXPECT_EQ(probe.Finish(), 0);
    EXPECT_FALSE(std::filesystem::exists(Report)) << ReadFile(Report).substr(0, 2000);
    EXPECT_EQ(Err().find("velExcept"), std::string::npos) << Err();
}

TEST_F(VelProbeEnding, AFaultWhileALibraryLoadsIsReportedInFull) {
    TStartupProbe probe(TXDV_STARTUP_PROBE_ENDING, "run", false, Options({"plugin-fault", TXDV_FAULT_PLUGIN}, true));
    EXPECT_EQ(probe.ReadyLine().substr(0, 7), "ready 2");
    // The report takes about a second; the loader's lock kept it waiting for two minutes.
    const int status = probe.WaitForEnd(60000);
    // After the report, the probe ends with exit code 1. The report must name the fault and the
    // library that was loading when it happened.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << Err();
    const std::string text = ReadFile(Report);
    EXPECT_NE(text.find("Access violation"), std::string::npos) << text.substr(0, 3000) << Err();
    EXPECT_NE(text.find(std::filesystem::path(TXDV_FAULT_PLUGIN).filename().string()), std::string::npos)
        << text.substr(0, 3000);
    EXPECT_EQ(Err().find("could not be made"), std::string::npos) << Err();
}

// --- the trace text into shared memory

class SharedObject {
public:
    // Any leftover object of the same name is unlinked before an exclusive create. The object is
    // then filled with '#', so any byte the copy did not write stays visible. With size 0 the
    // object stays empty, and if creation fails there is no object at all.
    SharedObject(const std::string& name, off_t size) : name_(name) {
        ::shm_unlink(name_.c_str());
        const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            if (::ftruncate(fd, size) == 0 && size > 0) {
                const std::string fill(static_cast<std::size_t>(size), '#');
                (void)!::pwrite(fd, fill.data(), fill.size(), 0);
            }
            ::close(fd);
        }
    }
    ~SharedObject() { ::shm_unlink(name_.c_str()); }
    // The object's name starts with '/', so appending it to /dev/shm gives the path of its file.
    std::string Bytes() const {
        std::ifstream in("/dev/shm" + name_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string name_;
};

TEST(VelTraceText, TheCopyNeverPassesTheLimitOrTheObject) {
    // The process id in the name keeps runs that happen at the same time from sharing an object.
    const std::string name = "/velTraceTest$" + std::to_string(::getpid());
    const std::string text = "report text";
    const struct {
        const char* Name;
        off_t ObjectSize;
        std::int64_t Limit;
        long Written;
        std::string After;
    } cases[] = {
        {"room for all", 16, 100, 12, std::string("report text\0####", 16)},
        {"cut to the limit", 16, 7, 7, std::string("report\0#########", 16)},
        {"a limit of 1: only the zero byte", 16, 1, 1, std::string("\0###############", 16)},
        {"a limit above the object's size", 6, 65536, 6, std::string("repor\0", 6)},
        {"a limit of 0", 16, 0, 0, std::string(16, '#')},
        {"a negative limit", 16, -3, 0, std::string(16, '#')},
        {"an empty object", 0, 65536, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const SharedObject object(name, c.ObjectSize);
        EXPECT_EQ(WriteTraceText(name.c_str(), text, c.Limit), c.Written);
        EXPECT_EQ(object.Bytes(), c.After);
    }
    // By this point every SharedObject has been destroyed and its object unlinked, so no object of
    // this name exists and the call returns -1.
    EXPECT_EQ(WriteTraceText(name.c_str(), text, 100), -1) << "no object of that name";
}

} // namespace
} // namespace txdv::vel
