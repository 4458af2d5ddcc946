// The report's sections: their layout with placeholders, the completion that traces every
// thread and fills registers, stack dump, disassembly and plug-ins, and its thread.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/capture/catching/trace_export.h"
#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/debuginfo/stacktrace.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/codecs/zip.h"

namespace txdv::vel {

namespace {

// The top of the stack that holds a thread's stack pointer, or where that pointer lies outside
// every stack (a wild value), its frame pointer.
bool ExceptionStackTop(std::uint32_t tid, std::uintptr_t stackPointer, std::uintptr_t framePointer, std::uintptr_t& top) {
    std::uintptr_t low = 0;
    return GetThreadStackBounds(tid, stackPointer, low, top) ||
           (framePointer != 0 && GetThreadStackBounds(tid, framePointer, low, top));
}

// The completions running in threads of their own. An entry leaves the list together with the
// thread's reference, under the lock, so a listed object is alive.
std::mutex runningLock;
std::condition_variable runningChanged;
std::vector<TIVEException*>& Running() {
    static std::vector<TIVEException*> running;
    return running;
}

WideString Decimal(std::int64_t n) { return AnsiToWide(std::to_string(n)); }

WideString Hex8(std::uint32_t value) { return UIntToHexPadW(value, 8, u'0'); }

// A try at a higher priority (a lower nice value); without the right to it nothing changes.
void RaisePriority(std::uint32_t tid, int steps) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, nice - steps);
}

// The trace's lines laid out again with the creator as the outermost one, in the same columns:
// for when the trace left the creator out. Line and function are those of the call before the
// return address the creator is.
WideString WithCreatorLine(const TStackTrace& trace, std::uintptr_t creator, bool relAddrs, bool relLines) {
    std::vector<trace_detail::TComposeLine> lines;
    for (const TStackItem& item : trace) lines.push_back({item, true});
    TStackItem c;
    c.Address = creator;
    c.Module = u"???";
    std::uintptr_t module = 0;
    std::string file;
    if (FindModuleOfAddr(creator, module, file)) c.Module = PathFileNameW(Utf8ToWide(file));
    WideString moduleFile, unit, name;
    std::int32_t line = 0;
    std::uintptr_t publicAddr = 0;
    if (GetAddrInfo(creator - 1, moduleFile, unit, line, publicAddr, name) && publicAddr != 0) {
        c.Unit = unit;
        c.Function = name;
        if (publicAddr <= creator) c.Offset = creator - publicAddr;
        c.RelLine = std::max(0, line);
        std::int32_t first = -1;
        std::uintptr_t last = 0, next = 0;
        if (relLines && line > 0) CachedLineOfAddr.load()(publicAddr, first, last, next);
        if (first >= 0) {
            c.Line = line;
            c.RelLine = line - first;
        }
    }
    lines.push_back({c, true});
    return trace_detail::ComposeColumns(lines, relAddrs, relLines);
}

// What a section says of the thread's creator: "created by" with the creator's name, then the
// line of the call that made the thread. Empty when the creator is unknown.
WideString CreatorLines(const TThreadStack& rec, bool relAddrs, bool relLines) {
    if (rec.CreatorAddress == 0 || rec.Level > 0) return {};
    std::uintptr_t address = 0;
    std::uint32_t creator = 0;
    return u"\r\n>> created by " + GetThreadDisplayText(rec.CreatorThreadId, true, address, creator) + u" at:\r\n" +
           WithCreatorLine({}, rec.CreatorAddress, relAddrs, relLines);
}

} // namespace

// --- layout

TIntf<IVEFields> TIVEException::SectionFields() {
    bool start = false;
    // One update for the whole layout; the callbacks run after the build lock is let go, since
    // they ask for the text.
    EnterLock();
    {
        std::lock_guard build(sectionBuild_);
        if (createBugReport_ && !laidOut_ && sections_->Count() == 0) {
            laidOut_ = true;
            const std::vector<TField> entries = LayOutSections();
            sections_->EnterLock();
            for (const TField& f : entries) sections_->SetValueOf(f.Name, f.Content);
            sections_->LeaveLock();
            start = !dontCompleteYet_;
        }
    }
    LeaveLock();
    if (start) StartCompletion();
    return TIntf<IVEFields>(sections_);
}

std::vector<TField> TIVEException::LayOutSections() {
    std::vector<TField> entries;
    std::vector<TThreadStack> records;
    const std::uint32_t main = MainThreadId();
    if (kind_ == ekFreeze) {
        AddThreadSection(entries, records, main, 0, nullptr);
    } else {
        AddThreadSection(entries, records, threadId_, 0, nullptr);
        TDAInnerException inner;
        {
            std::lock_guard guard(lock_);
            inner = inner_;
        }
        if (inner) {
            for (std::size_t i = 0; i < inner->size(); ++i)
                AddThreadSection(entries, records, threadId_, static_cast<int>(i + 1), &(*inner)[i]);
        }
        if (main != threadId_) AddThreadSection(entries, records, main, 0, nullptr);
    }
    if (GetListThreads()) {
        const bool tracing = TracingProcess();
        for (const std::uint32_t tid : SnapshotThreads()) {
            if (tid == main || (tid == threadId_ && kind_ != ekFreeze)) continue;
            if (!tracing && (tid == HandlerThreadId() || tid == AntiFreezeThreadId())) continue;
            AddThreadSection(entries, records, tid, 0, nullptr);
        }
    }
    for (const TReportPlugin& plugin : PluginsNamed(ReadStrProp("Plugins"), true))
        entries.push_back({AnsiToWide(plugin.Name), SectionCalculatedSoon});
    if (GetCpuRegs() && hasContext_) entries.push_back({u"cpu registers", SectionCalculatedSoon});
    if (GetStackDump() && hasContext_) entries.push_back({u"stack dump", SectionCalculatedSoon});
    if (GetShowDisAsm() && ParseFunctionTextProc.load() != nullptr) entries.push_back({u"disassembling", SectionCalculatedSoon});
    std::lock_guard guard(lock_);
    records_ = std::move(records);
    return entries;
}

void TIVEException::AddThreadSection(std::vector<TField>& entries, std::vector<TThreadStack>& records,
                                     std::uint32_t tid, int level, const TInnerException* inner) {
    WideString title;
    try {
        TThreadStack rec;
        rec.ThreadId = tid;
        rec.Level = level;
        title = GetThreadDisplayText(tid, true, rec.CreatorAddress, rec.CreatorThreadId);
        if (level > 0) title += u", inner exception level " + Decimal(level);
        title += u":";
        TThreadState state;
        bool readable = ReadThreadState(tid, state);
        rec.IsExceptionThread = kind_ != ekFreeze && tid == threadId_;
        const bool relAddrs = GetShowRelAddrs(), relLines = GetShowRelLines();
        if (rec.IsExceptionThread) {
            rec.FirstLineAddress = inner != nullptr ? inner->Address : address_;
            if (inner != nullptr) {
                rec.InnerClass = inner->ClassName;
                rec.InnerMessage = inner->Message;
                rec.HasContext = inner->HasContext;
                if (rec.HasContext) rec.Context = inner->Context;
            } else {
                rec.HasContext = hasContext_;
                if (rec.HasContext) rec.Context = context_;
                rec.UsePrepared = !prepared_.empty();
            }
            rec.StackBottom = rec.HasContext ? rec.Context.Rsp() : inner == nullptr ? stackPointer_ : state.StackBottom;
            rec.FramePointer = rec.HasContext ? rec.Context.Rbp() : inner == nullptr ? framePointer_ : state.Context.Rbp();
            // The registers taken at the exception stand for a thread that cannot be read now, and
            // a thread that waits for its report has handed over where its stack is.
            readable = (readable || rec.HasContext || OpenThreadHandle(tid)) &&
                       ExceptionStackTop(tid, rec.StackBottom, rec.FramePointer, rec.StackTop);
        } else {
            rec.StackBottom = state.StackBottom;
            rec.StackTop = state.StackTop;
            rec.FramePointer = state.Context.Rbp();
        }
        if (!readable) {
            WideString content = StackNotAccessible;
            if (rec.IsExceptionThread && level == 0)
                content += u", exception location: \r\n" + FormatStackLine(address_, relAddrs, relLines);
            entries.push_back({title, content + CreatorLines(rec, relAddrs, relLines)});
            return;
        }
        if (state.Suspended) title += u" <suspended>";
        if (state.Priority != 0) title += u" <priority:" + Decimal(state.Priority) + u">";
        rec.Title = title;
        if (progress_) progress_->AddPhase(GetPlWaitText(), std::max<std::uint64_t>(rec.StackTop - rec.StackBottom, 1));
        WideString content;
        if (rec.FirstLineAddress != 0) content = FormatStackLine(rec.FirstLineAddress, relAddrs, relLines) + u"\r\n";
        content += u">> stack " + WideString(CalculatedSoon);
        records.push_back(std::move(rec));
        entries.push_back({title, content});
    } catch (...) {
        entries.push_back({title, InternalErrorText(u"GetThreadStack", 0)});
    }
}

// --- completion

void TIVEException::StartCompletion() {
    if (completionStarted_.exchange(true)) return;
    {
        std::lock_guard guard(doneLock_);
        completionRunning_ = true;
    }
    const std::uint32_t handler = HandlerThreadId();
    const bool threaded = multiThreaded_ || (handler != 0 && CurrentThreadId() == handler);
    if (threaded && !IsLoaderLocked(250) && StartCompletionThread()) return;
    if (GetPlWaitBox() && progress_) progress_->Display(0, true);
    RunCompletion();
}

bool TIVEException::StartCompletionThread() {
    {
        std::lock_guard guard(runningLock);
        Running().push_back(this);
    }
    try {
        std::thread([self = TIntf<TIVEException>(this)]() mutable {
            const std::uint32_t tid = CurrentThreadId();
            {
                std::lock_guard guard(self->doneLock_);
                self->completionTid_ = tid;
            }
            self->doneSignal_.notify_all();
            RaisePriority(tid, 1);
            self->RunCompletion();
            std::lock_guard guard(runningLock);
            auto& running = Running();
            running.erase(std::find(running.begin(), running.end(), self.get()));
            self.reset();
            runningChanged.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard guard(runningLock);
        Running().pop_back();
        return false;
    }
    // The catching code spares the completion thread when it holds the others: it needs the id.
    std::unique_lock guard(doneLock_);
    doneSignal_.wait_for(guard, std::chrono::seconds(5), [&] { return completionTid_ != 0 || !completionRunning_; });
    return true;
}

void TIVEException::RunCompletion() {
    runnerTid_ = CurrentThreadId();
    try {
        Complete();
    } catch (...) {
    }
    if (progress_) progress_->Dismiss();
    runnerTid_ = 0;
    {
        std::lock_guard guard(doneLock_);
        completionRunning_ = false;
    }
    doneSignal_.notify_all();
}

bool TIVEException::WaitForCompletion(std::int32_t timeoutMs) {
    std::unique_lock guard(doneLock_);
    const auto done = [&] { return !completionRunning_; };
    if (timeoutMs < 0) {
        doneSignal_.wait(guard, done);
        return true;
    }
    return doneSignal_.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
}

void TIVEException::WaitForReport(std::int32_t timeoutMs) {
    // A callback of the completion itself asking for the whole report gets what there is.
    if (runnerTid_ == CurrentThreadId()) return;
    if (dontCompleteYet_ && !completionStarted_.exchange(true)) {
        {
            std::lock_guard guard(doneLock_);
            completionRunning_ = true;
        }
        if (GetPlWaitBox() && progress_) progress_->Display(0, true);
        RunCompletion();
        return;
    }
    const std::uint32_t thread = completionTid_;
    if (thread != 0 && !IsLoaderLocked(250) && GetPlWaitBox() && progress_ && progress_->Display(0, true)) {
        RaisePriority(thread, 20);
        const auto start = std::chrono::steady_clock::now();
        while (!WaitForCompletion(50)) {
            progress_->PumpMessages();
            if (timeoutMs >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) break;
        }
        progress_->Dismiss();
        progress_->PumpMessages();
        return;
    }
    WaitForCompletion(timeoutMs);
}

void TIVEException::UpdateSection(const WideString& title, const WideString& content) {
    if (abort_) return;
    EnterLock();
    sections_->SetValueOf(title, content);
    LeaveLock();
}

WideString TIVEException::ThreadReport(std::size_t index, TTraceOutput& out) {
    TThreadStack rec;
    {
        std::lock_guard guard(lock_);
        rec = records_[index];
    }
    try {
        TThreadState state;
        const bool live = ReadThreadState(rec.ThreadId, state);
        TTraceInput in;
        in.HideUglyItems = GetHideUglyItems();
        in.ShowRelativeAddresses = GetShowRelAddrs();
        in.ShowRelativeLines = GetShowRelLines();
        in.Abort = &abort_;
        in.CreatorAddress = rec.CreatorAddress;
        if (progress_) in.Progress = [progress = progress_](int thousandths) { progress->SetProgress(thousandths); };
        // Without frames the section says why, and still who made the thread.
        const WideString notAccessible =
            StackNotAccessible + CreatorLines(rec, in.ShowRelativeAddresses, in.ShowRelativeLines);
        if (rec.IsExceptionThread) {
            if (!(live || rec.HasContext || OpenThreadHandle(rec.ThreadId)) ||
                !ExceptionStackTop(rec.ThreadId, rec.StackBottom, rec.FramePointer, in.StackTop))
                return notAccessible;
            in.IsException = true;
            in.CurrentAddress = rec.HasContext ? rec.Context.Rip() : rec.FirstLineAddress;
            in.StackBottom = rec.StackBottom;
            in.FramePointer = rec.FramePointer;
            in.RegistersExact = rec.HasContext;
            if (rec.UsePrepared) in.Prepared = &prepared_;
        } else {
            if (!live) return notAccessible;
            // The calling thread is traced from here; the others from the registers just taken.
            // The thread that asked for a process trace starts at its call of the export.
            const TTraceOrigin origin = TracingProcess() ? TraceOrigin() : TTraceOrigin{};
            if (origin.ThreadId == rec.ThreadId && origin.Address != 0) {
                in.CurrentAddress = origin.Address;
                in.StackBottom = origin.StackPointer;
                in.StackTop = state.StackTop;
                in.FramePointer = origin.FramePointer;
                // A debugger's call returns to a spot of its own (on the stack, outside every
                // module): the frames it interrupted follow on the stack, found by the scan. A call
                // from the program leaves the caller's registers of the moment after its return.
                std::uintptr_t module = 0;
                std::string file;
                in.DontAddTopItem = !FindModuleOfAddr(origin.Address, module, file);
                in.RegistersExact = !in.DontAddTopItem;
            } else if (!state.Current) {
                in.CurrentAddress = state.Context.Rip();
                in.StackBottom = state.StackBottom;
                in.StackTop = state.StackTop;
                in.FramePointer = state.Context.Rbp();
                in.RegistersExact = true;
            }
        }
        TraceStack(in, out);
        WideString text = out.Text;
        if (text.empty()) return notAccessible;
        if (rec.Level > 0) text = u">> " + AnsiToWide(rec.InnerClass) + u", " + AnsiToWide(rec.InnerMessage) + u"\r\n" + text;
        if (rec.CreatorAddress != 0) {
            // The tracer prints the creator as its outermost line (at the call before it) unless
            // its chain of frames left it out.
            const bool printed = !out.Trace.empty() && out.Trace.back().Address <= rec.CreatorAddress &&
                                 out.Trace.back().Address + 8 > rec.CreatorAddress;
            if (!printed && rec.Level == 0)
                text = WithCreatorLine(out.Trace, rec.CreatorAddress, in.ShowRelativeAddresses, in.ShowRelativeLines);
            std::uintptr_t address = 0;
            std::uint32_t creator = 0;
            text = InsertCreatedByLine(text, GetThreadDisplayText(rec.CreatorThreadId, true, address, creator));
        }
        std::lock_guard guard(lock_);
        records_[index].Items = out.Trace;
        return text;
    } catch (...) {
        return InternalErrorText(u"GetThreadReport", 0);
    }
}

void TIVEException::Complete() {
    HeaderFields();  // the header takes the call-stack values at the end
    std::vector<TThreadStack> records = StackRecords();
    TDAInnerException inner;
    {
        std::lock_guard guard(lock_);
        inner = inner_;
    }
    const bool hasInner = inner && !inner->empty();
    const int innerCount = hasInner ? static_cast<int>(inner->size()) : 0;
    const bool showDisAsm = GetShowDisAsm() && ParseFunctionTextProc.load() != nullptr;
    const auto disassembly = [&](std::uintptr_t function, std::uintptr_t exceptAddress) {
        try {
            UpdateSection(u"disassembling", DisassemblyText(function, exceptAddress, GetFormatDisAsm(), GetLimitDisAsm()));
        } catch (...) {
            UpdateSection(u"disassembling", InternalErrorText(u"GetCleartextDisAsm", 0));
        }
    };
    // The line marked in the listing: where the exception happened, else (a freeze) where the
    // thread was.
    const auto exceptAddressOf = [](const TThreadStack& r, const TTraceOutput& out) -> std::uintptr_t {
        if (!r.IsExceptionThread) return out.ExceptCodeAddress;
        return r.HasContext ? r.Context.Rip() : r.FirstLineAddress;
    };

    if (abort_) return;
    std::uint32_t top = 0, chain = 0, all = 0;
    TTraceOutput first;
    if (!records.empty()) {
        TTraceOutput& out = first;
        const WideString text = ThreadReport(0, out);
        top = out.CallStackTop;
        chain = all = out.CallStackRunning;
        UpdateSection(records[0].Title, text);
        if (progress_) progress_->NextPhase();
    }

    if (abort_) return;
    const TCpuContext* registers = !hasInner ? (hasContext_ ? &context_ : nullptr)
                                             : (inner->back().HasContext ? &inner->back().Context : nullptr);
    if (GetCpuRegs() && hasContext_) {
        try {
            UpdateSection(u"cpu registers", registers != nullptr ? CpuRegistersText(*registers) : WideString());
        } catch (...) {
            UpdateSection(u"cpu registers", InternalErrorText(u"GetCpuRegisters", 0));
        }
    }
    if (GetStackDump() && hasContext_) {
        try {
            UpdateSection(u"stack dump", registers != nullptr ? StackDumpText(registers->Rsp()) : WideString());
        } catch (...) {
            UpdateSection(u"stack dump", InternalErrorText(u"GetStackDump", 0));
        }
    }
    bool disassembled = false;
    if (showDisAsm && !hasInner && !records.empty() && (records[0].IsExceptionThread || kind_ == ekFreeze)) {
        disassembly(first.FunctionAddress, exceptAddressOf(records[0], first));
        disassembled = true;
    }

    for (const TReportPlugin& plugin : PluginsNamed(ReadStrProp("Plugins"), true)) {
        if (abort_) return;
        WideString value;
        try {
            value = PluginValue(plugin, this);
        } catch (...) {
            value = InternalErrorText(u"plugin", 0);
        }
        UpdateSection(AnsiToWide(plugin.Name), value);
    }

    for (std::size_t i = 1; i < records.size(); ++i) {
        if (abort_) return;
        TTraceOutput out;
        const WideString text = ThreadReport(i, out);
        // Only threads with line information count: those of other code vary from run to run.
        if (out.HasLineInfo) {
            const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(out.CallStackRunning),
                                           static_cast<std::uint8_t>(out.CallStackRunning >> 8),
                                           static_cast<std::uint8_t>(out.CallStackRunning >> 16),
                                           static_cast<std::uint8_t>(out.CallStackRunning >> 24)};
            all = Crc32Update(all, bytes, sizeof bytes);
        }
        UpdateSection(records[i].Title, text);
        if (showDisAsm && records[i].Level > 0 && records[i].Level == innerCount) {
            disassembly(out.FunctionAddress, exceptAddressOf(records[i], out));
            disassembled = true;
        }
        if (progress_) progress_->NextPhase();
    }

    if (abort_) return;
    // The stack of the exception could not be read: the listing is of the function that holds
    // its address (a raise's is a return address, in the function of the call before it).
    if (showDisAsm && !disassembled) {
        const std::uintptr_t at = hasInner ? inner->back().Address : address_;
        const bool fault = hasInner ? inner->back().HasContext : hasContext_;
        std::uintptr_t start = 0, end = 0;
        disassembly(at > 1 && FindUnwindRange(fault ? at : at - 1, start, end) ? start : 0, at);
    }
    bool refire = false;
    EnterLock();
    {
        std::lock_guard guard(lock_);
        crc_[0] = top;
        crc_[1] = chain;
        crc_[2] = all;
    }
    header_->SetValueOf(u"callstack crc", Hex8(top) + u", " + Hex8(chain) + u", " + Hex8(all));
    {
        std::lock_guard guard(lock_);
        complete_ = true;
        if (phase_ == phShown) {
            phase_ = phComplete;
            refire = true;
        }
    }
    LeaveLock();
    if (progress_) progress_->Dismiss();
    if (refire) {
        bool handled = false;
        Fire(0, evException, 0, handled);
    }
}

bool WaitForReportCompletions(bool abort, std::int32_t waitMs) {
    std::unique_lock guard(runningLock);
    if (abort) {
        for (TIVEException* e : Running()) e->AbortCompletion();
    }
    const auto none = [] { return Running().empty(); };
    if (waitMs < 0) {
        runningChanged.wait(guard, none);
        return true;
    }
    return runningChanged.wait_for(guard, std::chrono::milliseconds(waitMs), none);
}

} // namespace txdv::vel
