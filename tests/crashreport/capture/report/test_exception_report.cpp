// The exception object's report in this process: the header and its values against the
// system's own tools, the grammar of the whole text, the layout of the sections, the completion
// (in place and in its own thread), threads that end, a corrupt stack pointer, plug-ins that
// raise and an abort half-way.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <thread>

#include "crashreport/capture/exception_test_support.h"
// After the fixtures: its namespace txdv::vel::testing would hide GoogleTest's from them.
#include "crashreport/foundation/parked_threads.h"
#include "crashreport/foundation/process/thread_info.h"

namespace txdv::vel {
namespace {

using testkit::ExceptionFixture;
using testkit::SeamRecorder;
using testkit::TStreamBuilder;
using testing::ParkedThreads;

// Helpers that read an exception's header and section fields by name and run the report checker
// script on its text.
class VelReport : public ExceptionFixture {
protected:
    static std::vector<std::string> Names(const std::vector<TField>& fields) {
        std::vector<std::string> names;
        for (const TField& f : fields) names.push_back(WideToUtf8(f.Name));
        return names;
    }
    // Copies the header's current fields, so a later call sees fields added in between.
    static std::vector<TField> Header(TIVEException& e) { return static_cast<TIVEFields*>(e.HeaderFields().get())->Fields(); }
    static std::vector<TField> Sections(TIVEException& e) {
        return static_cast<TIVEFields*>(e.SectionFields().get())->Fields();
    }
    static std::string Value(const std::vector<TField>& fields, const std::string& name) {
        for (const TField& f : fields)
            if (WideToUtf8(f.Name) == name) return WideToUtf8(f.Content);
        return "<none>";
    }
    // The section whose title names thread tid.
    static std::string SectionOf(const std::vector<TField>& sections, std::uint32_t tid) {
        // The thread id in the hexadecimal form used in section titles.
        const std::string id = WideToUtf8(UIntToHexPadW(tid, 0, u'0'));
        for (const TField& s : sections) {
            const std::string title = WideToUtf8(s.Name);
            const auto at = title.find(id);
            // Requires a non-hex character after the id, so that id "1a" does not match a title
            // naming thread "1a3". At the title's end the character read is the terminating null,
            // which passes.
            if (at != std::string::npos && !std::isxdigit(static_cast<unsigned char>(title[at + id.size()])))
                return WideToUtf8(s.Content);
        }
        return "<none>";
    }
    // Runs scripts/check_vel_report.py on the text.
    static testkit::CommandResult Check(const std::string& mode, const WideString& text) {
        testkit::TempDir dir;
        testkit::WriteFile(dir / "report.txt", WideToUtf8(text));
        // Passes this process's pid so the script can check the values against the live process.
        return testkit::Run("/usr/bin/python3 " + testkit::Quote(std::string(TXDV_SCRIPTS_DIR) + "/check_vel_report.py") +
                            " " + mode + " " + testkit::Quote((dir / "report.txt").string()) + " " +
                            std::to_string(::getpid()));
    }
    // A report without other threads, disassembly or plug-ins, unless the keys in first (which
    // come first and so hold) say otherwise.
    static TStreamBuilder Plain(TStreamBuilder first = TStreamBuilder()) {
        // Appended after the caller's keys, which therefore take precedence.
        first.Bool("ListThreads", false).Bool("ShowDisAsm", false).Ansi("Plugins", "");
        return first;
    }
};

TEST_F(VelReport, HeaderFieldsInOrderAndLaterOnesGoBeforeItsEnd) {
    // The thrown object is deleted only after the header has been read, since its class and
    // message come from it.
    auto* thrown = new std::runtime_error("disk full");
    TExceptionParams params;
    params.Object = thrown;
    auto e = Make(Plain(), params);
    e->SetCreateBugReport(true);
    const auto header = Header(*e);
    delete thrown;
    const std::vector<std::string> expected = {
        "date/time", "computer name", "user name", "operating system", "system language", "system up time",
        "processors", "physical memory", "free disk space", "process id", "allocated memory", "largest free block",
        "command line", "executable", "exec. date/time", "compiled with", "velExcept version", "callstack crc",
        "exception number", "exception class", "exception message"};
    // Fields that depend on the machine and the run: one processor or more, arguments, a version
    // text, a recorded start.
    const auto common = [](std::vector<std::string> names) {
        // One processor is named "processor" rather than "processors", and the optional fields are
        // dropped from both lists before comparing.
        std::replace(names.begin(), names.end(), std::string("processor"), std::string("processors"));
        for (const char* optional : {"command line", "version", "program up time"})
            names.erase(std::remove(names.begin(), names.end(), optional), names.end());
        return names;
    };
    EXPECT_EQ(common(Names(header)), common(expected));
    // Before completion the checksum holds its placeholder.
    EXPECT_EQ(Value(header, "callstack crc"), "will be calculated soon");
    EXPECT_EQ(Value(header, "exception class"), "std::runtime_error");
    // The message gets a trailing period.
    EXPECT_EQ(Value(header, "exception message"), "disk full.");
    EXPECT_EQ(Value(header, "velExcept version"), "4.0.18");

    // Fields set later land in front of the one before "callstack crc".
    e->HeaderFields()->SetValueOf(u"contact", u"me");
    const auto later = Names(Header(*e));
    const auto at = std::find(later.begin(), later.end(), "contact");
    ASSERT_NE(at, later.end());
    // The new field lands immediately before "velExcept version".
    EXPECT_EQ(*(at + 1), "velExcept version");

    // Every header counts the exceptions of the process.
    auto next = Make(Plain());
    next->SetCreateBugReport(true);
    // Each new exception's number is one more than the one before it in this process.
    EXPECT_EQ(std::stoull(Value(Header(*next), "exception number")), std::stoull(Value(header, "exception number")) + 1);

    // A message that says no more than the class is left out; a freeze has no class and its
    // message unexpanded.
    auto same = Make(Plain());
    same->SetCreateBugReport(true);
    // Setting the message to the class text makes it redundant, so it is left out.
    same->ChangeExceptMessage(same->ExceptClassText());
    EXPECT_EQ(Value(Header(*same), "exception message"), "<none>");
    TExceptionParams freeze;
    freeze.Kind = ekFreeze;
    auto frozen = Make(Plain(TStreamBuilder().Ansi("FrozenMsg", "%appname% hangs")), freeze);
    frozen->SetCreateBugReport(true);
    const auto frozenHeader = Header(*frozen);
    EXPECT_EQ(Value(frozenHeader, "exception class"), "<none>");
    // The freeze message is kept with its %appname% placeholder unexpanded.
    EXPECT_EQ(Value(frozenHeader, "exception message"), "%appname% hangs");
}

TEST_F(VelReport, HeaderValuesAndGrammarAgreeWithTheSystemsTools) {
    // Recording the start time makes "program up time" appear.
    RecordReporterStartTime();
    static const char16_t* mode = u"1280x1024, 24 bit";
    // The display-mode seam returns a fixed text, so its value is known.
    ExceptionSeam().DisplayModeText = [] { return WideString(mode); };
    auto e = Make(Plain());
    e->SetCreateBugReport(true);
    const WideString text = e->CompleteReportText();
    const auto result = Check("header", text);
    EXPECT_EQ(result.Status, 0) << result.Output << "\n" << WideToUtf8(text);
    const auto header = Header(*e);
    EXPECT_EQ(Value(header, "display mode"), "1280x1024, 24 bit");
    // Either "N milliseconds" or one or two "N unit " groups, each with a trailing space, for
    // example "2 minutes 5 seconds ".
    EXPECT_TRUE(std::regex_match(Value(header, "program up time"), std::regex(R"(\d+ milliseconds|(\d+ \w+ ){1,2})")))
        << Value(header, "program up time");
}

TEST_F(VelReport, PluginsGiveFieldsAndSectionsAndARaisingOneIsContained) {
    // Plug-ins whose last flag is false land in the header and those with true land in the
    // sections, as the checks below show.
    RegisterReportPlugin({"hardware", [] { return AnsiString("4 cores"); }, nullptr, nullptr, nullptr, false});
    RegisterReportPlugin({"broken", nullptr, []() -> WideString { throw std::runtime_error("no"); }, nullptr, nullptr, false});
    RegisterReportPlugin({"modules", nullptr, nullptr, nullptr,
                          [](IVEException* e) { return u"of " + e->ExceptClassText(); }, true});
    RegisterReportPlugin({"processes", nullptr, []() -> WideString { throw std::runtime_error("no"); }, nullptr, nullptr, true});
    // "MODULES" still finds the plug-in registered as "modules", and "absent", which is not
    // registered, adds nothing.
    auto e = Make(Plain(TStreamBuilder().Ansi("Plugins", "MODULES|processes|hardware|broken|absent")));
    e->SetCreateBugReport(true);
    e->CompleteReportText();
    const auto header = Header(*e);
    const auto names = Names(header);
    const auto hardware = std::find(names.begin(), names.end(), "hardware");
    ASSERT_NE(hardware, names.end());
    // Plug-in header fields go right before "callstack crc".
    EXPECT_EQ(*(hardware + 1), "callstack crc");
    EXPECT_EQ(Value(header, "hardware"), "4 cores");
    EXPECT_EQ(Value(header, "broken"), "<none>") << "a value that raises is left out";
    const auto sections = Sections(*e);
    // With no thrown object the class text is "Unknown".
    EXPECT_EQ(Value(sections, "modules"), "of Unknown");
    // A section plug-in that raises leaves an error line in its section, while a header one that
    // raises is left out.
    EXPECT_EQ(Value(sections, "processes"), ">> internal error in plugin");
    EXPECT_EQ(Value(sections, "absent"), "<none>");
    EXPECT_EQ(Value(sections, "hardware"), "<none>");
}

TEST_F(VelReport, SectionLayout) {
    ParkedThreads parked(3);
    // Three parked threads play the crashed thread, another thread and the handler thread.
    const std::uint32_t crashed = parked.Tid(0), other = parked.Tid(1), handler = parked.Tid(2);
    SetHandlerThreadId(handler);
    TCpuContext context;
    ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(crashed), context));
    const struct {
        const char* Name;
        bool ListThreads;
        bool Freeze;
        bool WithContext;
        bool Tracing;
        // Each case gives the expected thread titles in section order and the other section
        // titles. The handler thread appears only when the process is being traced, and a freeze
        // lists only the main thread.
        std::vector<std::uint32_t> Threads;  // in section order
        std::vector<std::string> Others;
    } cases[] = {
        {"threads off", false, false, false, false, {crashed, MainThreadId()}, {}},
        {"with registers", false, false, true, false, {crashed, MainThreadId()}, {"cpu registers", "stack dump"}},
        {"freeze", false, true, false, false, {MainThreadId()}, {}},
        {"all threads", true, false, false, false, {crashed, MainThreadId(), other}, {}},
        {"tracing the process", true, false, false, true, {crashed, MainThreadId(), other, handler}, {}},
    };
    for (const auto& c : cases) {
        SetTracingProcess(c.Tracing);
        TExceptionParams params;
        params.Kind = c.Freeze ? ekFreeze : ekException;
        params.ThreadId = crashed;
        params.Context = c.WithContext ? &context : nullptr;
        params.StackPointer = context.Rsp();
        // Keeps every section at its placeholder, so only the layout is compared.
        params.DontCompleteYet = true;
        auto e = Make(Plain(TStreamBuilder().Bool("ListThreads", c.ListThreads)), params);
        e->SetCreateBugReport(true);
        const auto sections = Sections(*e);
        std::vector<std::string> threads, others;
        for (const TField& s : sections) {
            const std::string title = WideToUtf8(s.Name);
            if (title.find("thread $") != std::string::npos || title.find("($") != std::string::npos) {
                threads.push_back(title);
                // Thread sections end, after their last '>', with the stack placeholder.
                EXPECT_EQ(WideToUtf8(s.Content).substr(WideToUtf8(s.Content).rfind('>') + 1), " stack will be calculated soon")
                    << c.Name << ": " << title;
            } else {
                others.push_back(title);
                EXPECT_EQ(WideToUtf8(s.Content), ">> will be calculated soon");
            }
        }
        std::vector<std::string> expected;
        for (const std::uint32_t tid : c.Threads) {
            std::uintptr_t creator = 0;
            std::uint32_t creatorThread = 0;
            // Expected titles come from the same display text the report uses, plus ":".
            expected.push_back(WideToUtf8(GetThreadDisplayText(tid, true, creator, creatorThread)) + ":");
        }
        // With all threads listed, the test runner's own threads (if any) come after ours.
        if (c.ListThreads) threads.resize(std::min(threads.size(), expected.size()));
        EXPECT_EQ(threads, expected) << c.Name;
        EXPECT_EQ(others, c.Others) << c.Name;
        // Record 0 is the first thread listed.
        EXPECT_EQ(e->ThreadIdAt(0), c.Threads[0]) << c.Name;
    }
    // Resets the process-wide tracing flag for the other tests.
    SetTracingProcess(false);
}

TEST_F(VelReport, CompletionFillsEverySectionAndTheCallstackValues) {
    ParkedThreads parked(2);
    TCpuContext context;
    ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(parked.Tid(0)), context));
    TExceptionParams params;
    params.ThreadId = parked.Tid(0);
    params.Address = context.Rip();
    params.Context = &context;
    params.DontCompleteYet = true;
    auto e = Make(TStreamBuilder().Ansi("Plugins", ""), params);
    e->SetCreateBugReport(true);
    // Lays out the sections before completion starts.
    e->SectionFields();
    e->ChangePhase(phShown);
    // Setting phShown before completion leaves the phase at phShown.
    EXPECT_EQ(e->Phase(), phShown) << "not complete yet";
    // Cleared so only the calls made during completion are counted.
    SeamRecorder::Get().Clear();

    const WideString text = e->CompleteReportText();  // runs here
    EXPECT_TRUE(e->ReportComplete());
    EXPECT_EQ(text.find(CalculatedSoon), WideString::npos) << WideToUtf8(text);
    EXPECT_EQ(e->Phase(), phComplete);
    EXPECT_EQ(SeamRecorder::Get().Calls(), std::vector<std::string>({"fire 0 0 w0"})) << "the event fires again";
    e->ChangePhase(phShown);
    // After completion, phShown no longer lowers the phase.
    EXPECT_EQ(e->Phase(), phComplete) << "shown after completion is complete";

    const auto header = Header(*e);
    char crc[40];
    std::snprintf(crc, sizeof crc, "$%08x, $%08x, $%08x", e->CallstackCrcPart(0), e->CallstackCrcPart(1), e->CallstackCrcPart(2));
    EXPECT_EQ(Value(header, "callstack crc"), crc);
    // Three parts of "$" plus 8 digits is 27 characters, plus two ", " separators: 27 + 4 = 31.
    EXPECT_EQ(std::strlen(crc), 31u);
    EXPECT_NE(e->CallstackCrcPart(1), 0u);

    const auto sections = Sections(*e);
    EXPECT_EQ(Value(sections, "cpu registers"), WideToUtf8(CpuRegistersText(context)));
    char rsp[24];
    // 16 hex digits and two spaces, the same 18 characters taken from the dump.
    std::snprintf(rsp, sizeof rsp, "%016lx  ", static_cast<unsigned long>(context.Rsp()));
    EXPECT_EQ(Value(sections, "stack dump").substr(0, 18), rsp) << "the dump starts at rsp";
    EXPECT_NE(Value(sections, "disassembling").find('>'), std::string::npos) << "the current line is marked";
    EXPECT_FALSE(e->CallstackAt(0).empty());
    EXPECT_EQ(e->ThreadIdAt(0), parked.Tid(0));
    // Past the last record, ThreadIdAt returns 0 and CallstackAt an empty list; a caller can loop
    // on ThreadIdAt until it returns 0.
    EXPECT_EQ(e->ThreadIdAt(static_cast<int>(e->StackRecords().size())), 0u);
    EXPECT_TRUE(e->CallstackAt(static_cast<int>(e->StackRecords().size())).empty());
    const auto grammar = Check("grammar", text);
    EXPECT_EQ(grammar.Status, 0) << grammar.Output << "\n" << WideToUtf8(text);
}

TEST_F(VelReport, CompletionRunsInItsOwnThreadForACallback) {
    // Static so the captureless callback can reach it.
    static std::atomic<int> completeCalls{0};
    completeCalls = 0;
    auto e = Make(Plain());
    e->SetCreateBugReport(true);
    e->RegisterReportCallback(
        [](bool complete, const WideString& text, IVEException*) {
            // Counts only calls that report completion with no placeholder left in the text.
            if (complete && text.find(CalculatedSoon) == WideString::npos) ++completeCalls;
        },
        true);
    // Registering with true starts completion in a thread other than the caller.
    EXPECT_NE(e->CompletionThreadId(), 0u);
    EXPECT_NE(e->CompletionThreadId(), CurrentThreadId());
    const WideString text = e->CompleteReportText();
    EXPECT_EQ(text.find(CalculatedSoon), WideString::npos);
    EXPECT_GE(completeCalls, 1);
}

// Where a test "created" a thread: a return address in this program's code.
__attribute__((noinline)) std::uintptr_t CreationSite() {
    // Its return address lies in the calling test body, which symbolizes as "TestBody" in the
    // creator stack checked below.
    const auto site = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    asm volatile("");
    return site;
}

TEST_F(VelReport, UnreadableThreadsKeepTheirSectionsAndTheirCreators) {
    // Released at the end of the test.
    AcquireThreadNameMap();
    // A thread that ends between the layout and the completion, and one that runs and never
    // answers (it blocks the capture signal): both made by the main thread at a known place.
    auto ending = std::make_unique<ParkedThreads>(1);
    const std::uint32_t gone = ending->Tid(0);
    std::atomic<std::uint32_t> running{0};
    std::atomic<bool> stop{false};
    // This thread blocks the capture signal, so its context can never be captured while it spins.
    std::thread spinner([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, CaptureSignal());
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        running = CurrentThreadId();
        while (!stop.load()) {
        }
    });
    while (running == 0) std::this_thread::yield();
    const std::uintptr_t site = CreationSite();
    // Both threads are recorded as created by the main thread at the same known site.
    SetThreadInfo(gone, nullptr, u"ending", MainThreadId(), site, {});
    SetThreadInfo(running, nullptr, u"running", MainThreadId(), site, {});
    std::uintptr_t address = 0;
    std::uint32_t creator = 0;
    char siteText[20];
    std::snprintf(siteText, sizeof siteText, "%016lx", static_cast<unsigned long>(site));
    // Expected start of each unreadable section: the note, then the creator's title and the
    // creation site as 16 hex digits.
    const std::string createdBy = ">> stack not accessible\r\n>> created by " +
                                  WideToUtf8(GetThreadDisplayText(MainThreadId(), true, address, creator)) + " at:\r\n" +
                                  siteText + " ";
    ParkedThreads parked(1);
    TCpuContext context;
    ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(parked.Tid(0)), context));
    TExceptionParams params;
    params.DontCompleteYet = true;
    auto e = Make(Plain(TStreamBuilder().Bool("ListThreads", true)), params);
    e->SetCreateBugReport(true);
    // The ending thread is still alive at layout, so its section holds a placeholder.
    EXPECT_NE(SectionOf(Sections(*e), gone).find("will be calculated soon"), std::string::npos);
    // The unanswering thread's section already carries its creator before completion.
    EXPECT_EQ(SectionOf(Sections(*e), running).substr(0, createdBy.size()), createdBy);
    // The thread ends between layout and completion.
    ending.reset();
    e->CompleteReportText();
    EXPECT_EQ(SectionOf(Sections(*e), gone).substr(0, createdBy.size()), createdBy);
    EXPECT_EQ(SectionOf(Sections(*e), running).substr(0, createdBy.size()), createdBy);
    EXPECT_NE(SectionOf(Sections(*e), running).find("TestBody"), std::string::npos) << SectionOf(Sections(*e), running);
    EXPECT_NE(SectionOf(Sections(*e), parked.Tid(0)), ">> stack not accessible");
    stop = true;
    spinner.join();
    // Clears the thread info recorded for the spinner's id, which the system may reuse once the
    // thread has ended.
    SetThreadInfo(running, nullptr, {}, 0, 0, {});

    // A crash whose stack pointer points nowhere: the thread, no dump, the registers as they were.
    // With its frame pointer nowhere too nothing leads to its stack; a frame pointer still in the
    // stack leads on from the location.
    const auto inTheStack = context.Gregs[REG_RSP];
    for (const bool framePointerLost : {true, false}) {
        SCOPED_TRACE(framePointerLost ? "frame pointer lost" : "frame pointer in the stack");
        // Puts the stack pointer and the instruction pointer at addresses the test expects to be
        // unreadable.
        context.Gregs[REG_RSP] = 0x10;
        context.Gregs[REG_RIP] = 0x20;
        context.Gregs[REG_RBP] = framePointerLost ? 0x30 : inTheStack;
        TExceptionParams corrupt;
        corrupt.ThreadId = parked.Tid(0);
        corrupt.Address = 0x20;
        corrupt.Context = &context;
        auto bad = Make(Plain(), corrupt);
        bad->SetCreateBugReport(true);
        const WideString text = bad->CompleteReportText();
        const auto sections = Sections(*bad);
        const std::string section = SectionOf(sections, parked.Tid(0));
        if (framePointerLost) {
            // With no usable pointer, the section holds only the location, with no symbol.
            EXPECT_EQ(section, ">> stack not accessible, exception location: \r\n0000000000000020 +0 ???");
        } else {
            EXPECT_EQ(section.rfind("0000000000000020 ", 0), 0u) << section;
            // A frame pointer inside the stack lets the walk continue from the location down to
            // the thread's start.
            EXPECT_NE(section.find("start_thread"), std::string::npos) << section;
        }
        EXPECT_EQ(Value(sections, "stack dump"), "<none>");
        // The registers are shown as given, including the corrupt rsp.
        EXPECT_NE(Value(sections, "cpu registers").find("rsp = 0000000000000010"), std::string::npos);
        EXPECT_EQ(Check("grammar", text).Status, 0);
    }
    ReleaseThreadNameMap();
}

// Shared with the captureless plug-in: pluginEntered tells the test the plug-in is running, and
// pluginRelease lets it return.
std::atomic<bool> pluginEntered{false}, pluginRelease{false};

TEST_F(VelReport, AnAbortLeavesTheRestAsItWas) {
    pluginEntered = pluginRelease = false;
    RegisterReportPlugin({"slow", nullptr,
                          []() -> WideString {
                              pluginEntered = true;
                              while (!pluginRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              return u"done";
                          },
                          nullptr, nullptr, true});
    ParkedThreads parked(1);
    auto e = Make(Plain(TStreamBuilder().Bool("ListThreads", true).Ansi("Plugins", "slow")));
    e->SetCreateBugReport(true);
    e->RegisterReportCallback([](bool, const WideString&, IVEException*) {}, false);  // a thread of its own
    // Waits up to 60000 ms for the completion thread to reach the plug-in.
    for (int i = 0; i < 60000 && !pluginEntered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(pluginEntered) << "the completion never reached the plug-in";
    // The abort is requested while the plug-in is still running; it is released only afterwards,
    // so the completion can finish its wait.
    e->AbortCompletion();
    pluginRelease = true;
    EXPECT_TRUE(e->WaitForCompletion(60000));
    // After the abort the report is not complete, and every field it had not filled keeps its
    // placeholder.
    EXPECT_FALSE(e->ReportComplete());
    EXPECT_EQ(Value(Header(*e), "callstack crc"), "will be calculated soon");
    const auto sections = Sections(*e);
    EXPECT_EQ(Value(sections, "slow"), ">> will be calculated soon");
    EXPECT_EQ(SectionOf(sections, parked.Tid(0)), ">> stack will be calculated soon");
    // A reader asking for the whole report gets what there is and does not wait for ever.
    EXPECT_NE(e->CompleteReportText().find(u"will be calculated soon"), WideString::npos);
}

} // namespace
} // namespace txdv::vel
