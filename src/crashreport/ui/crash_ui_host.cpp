#include "crashreport/ui/crash_ui_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/delivery/box/crash_ui_protocol.h"
#include "crashreport/delivery/box/exception_presentation.h"
#include "crashreport/delivery/assistant/nv_settings_assistant.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/ui/exception_box.h"

extern char** environ;

namespace txdv::vel {

namespace {

std::atomic<TCrashUiRoute> gRoute{TCrashUiRoute::Probe};
std::mutex gProgramLock;
std::string gProgram = "/proc/self/exe";

QString Q(const WideString& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

bool OnGuiThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

bool CanShowWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

int BoxModeOf(TPresentMedium medium) {
    switch (medium) {
    case TPresentMedium::SmallBoxWithDetails: return BoxModeSmallWithDetails;
    case TPresentMedium::SmallBox: return BoxModeSmall;
    default: return BoxModeFull;
    }
}

// On the GUI thread: the assistant when it is asked for and exists, else the box. onScreen runs
// once the assistant's window is up (the box tells its subject itself).
void PresentHere(IPresentedException& exception, TPresentMedium medium, const std::function<void()>& onScreen = {}) {
    if (medium == TPresentMedium::Assistant) {
        if (IVESettings* settings = exception.Settings()) {
            const TIntf<INVAssistant> assistant = settings->FindAssistant(exception.AssistantName());
            if (const NVAssistantPtr pages = NVAssistantOf(assistant.get())) {
                // Runs inside the assistant's own loop, that is once its window has been made.
                if (onScreen) QTimer::singleShot(0, qApp, onScreen);
                if (pages->RunModal(0) == ResultContinue) exception.CopyAssistantInput(assistant.get());
                if (auto internal = TIntf<IVESettings>(settings).As<IVESettingsInternal>())
                    internal->RememberFormInput(assistant.get());
                return;
            }
        }
    }
    RunExceptionBoxLoop(exception, BoxModeOf(medium), true);
}

// The exception as the box in this process sees it while the handler thread waits for that box.
// The GUI thread may get the box on the screen late or never (it waits for an X server connection
// whose reader thread crashed): past the deadline the handler lets go of the exception here and
// the helper shows the box; whatever the GUI thread does later reaches nothing of the exception,
// and a box that comes up after all closes itself.
class TGuiPresentation final : public IPresentedException {
public:
    explicit TGuiPresentation(IPresentedException& target) : Target(&target) {}

    // On the GUI thread before anything is built: false when the handler has let go already.
    // kept holds the settings behind the exception for the assistant's run.
    bool Begin(TIntf<IVESettings>& kept) {
        std::lock_guard guard(Lock);
        if (Target == nullptr) return false;
        kept = TIntf<IVESettings>(Target->Settings());
        return true;
    }
    void MarkShown() {
        std::lock_guard guard(Lock);
        Shown = true;
        Changed.notify_all();
    }
    void Finish() {
        std::lock_guard guard(Lock);
        Finished = true;
        Changed.notify_all();
    }
    // The handler thread: true when the box was on the screen within ms (or is done already).
    bool WaitShown(int ms) {
        std::unique_lock guard(Lock);
        return Changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return Shown || Finished; });
    }
    // Until the user is done with a box that is on the screen.
    void WaitFinished() {
        std::unique_lock guard(Lock);
        Changed.wait(guard, [&] { return Finished; });
    }
    // Lets go of the exception unless the box has come up meanwhile (then false). The box calls
    // in only for quick reads of the exception until it is shown, so the lock is never held long.
    bool Abandon() {
        std::lock_guard guard(Lock);
        if (Shown || Finished) return false;
        if (Target != nullptr) Target->SetReportChanged({});
        Target = nullptr;
        return true;
    }

    TBoxSettings BoxSettings() override { return Call<TBoxSettings>([](auto& t) { return t.BoxSettings(); }); }
    void SetFocusedBtn(std::int32_t id) override { Call<void>([&](auto& t) { t.SetFocusedBtn(id); }); }
    void HideShowButton() override { Call<void>([](auto& t) { t.HideShowButton(); }); }
    void PrepareReshow() override { Call<void>([](auto& t) { t.PrepareReshow(); }); }
    WideString ReportText() override { return Call<WideString>([](auto& t) { return t.ReportText(); }); }
    TReportParts ReportParts() override { return Call<TReportParts>([](auto& t) { return t.ReportParts(); }); }
    void RunCommand(TBoxCommand command, TBoxWindow window) override {
        {
            std::lock_guard guard(Lock);
            if (Target != nullptr) {
                Target->RunCommand(command, window);
                return;
            }
        }
        // A late box has nothing left to decide: any command just closes it.
        PostExceptBoxMessage(window, ExceptBoxClose);
    }
    void FireAction(int action, TBoxWindow window) override { Call<void>([&](auto& t) { t.FireAction(action, window); }); }
    void SetReportChanged(std::function<void()> changed) override {
        Call<void>([&](auto& t) { t.SetReportChanged(std::move(changed)); });
    }
    void BoxShown(TBoxWindow window) override {
        {
            std::lock_guard guard(Lock);
            if (Target != nullptr) {
                Target->BoxShown(window);
                Shown = true;
                Changed.notify_all();
                return;
            }
        }
        PostExceptBoxMessage(window, ExceptBoxClose);
    }
    int ShowSetting() override { return Call<int>([](auto& t) { return t.ShowSetting(); }); }
    WideString AssistantName() override { return Call<WideString>([](auto& t) { return t.AssistantName(); }); }
    WideString ConsoleMessage() override { return Call<WideString>([](auto& t) { return t.ConsoleMessage(); }); }
    bool ConsoleShowsReport() override { return Call<bool>([](auto& t) { return t.ConsoleShowsReport(); }); }
    THtmlPageSettings HtmlPageSettings() override {
        return Call<THtmlPageSettings>([](auto& t) { return t.HtmlPageSettings(); });
    }
    WideString CompleteReportText() override { return Call<WideString>([](auto& t) { return t.CompleteReportText(); }); }
    IVESettings* Settings() override { return Call<IVESettings*>([](auto& t) { return t.Settings(); }); }
    void CopyAssistantInput(INVAssistant* assistant) override {
        Call<void>([&](auto& t) { t.CopyAssistantInput(assistant); });
    }
    bool GuiThreadHeld() override { return Call<bool>([](auto& t) { return t.GuiThreadHeld(); }); }

private:
    // The box's calls, on the GUI thread, may come back in through the exception's actions.
    template <typename R, typename F>
    R Call(F&& call) {
        std::lock_guard guard(Lock);
        if (Target == nullptr) return R();
        return call(*Target);
    }

    std::recursive_mutex Lock;
    std::condition_variable_any Changed;
    IPresentedException* Target;
    bool Shown = false;
    bool Finished = false;
};

// Shows the medium on the GUI thread. True when it was shown there and the user is done with it;
// false when it was not on the screen within deadlineMs (< 0: no deadline): it is left to the
// helper then.
bool PresentOnGuiThread(IPresentedException& exception, TPresentMedium medium, int deadlineMs) {
    if (OnGuiThread()) {
        PresentHere(exception, medium);
        return true;
    }
    auto gui = std::make_shared<TGuiPresentation>(exception);
    QMetaObject::invokeMethod(
        qApp,
        [gui, medium] {
            TIntf<IVESettings> kept;
            if (!gui->Begin(kept)) return;
            PresentHere(*gui, medium, [gui] { gui->MarkShown(); });
            gui->Finish();
        },
        Qt::QueuedConnection);
    if (deadlineMs < 0 || gui->WaitShown(deadlineMs) || !gui->Abandon()) {
        gui->WaitFinished();
        return true;
    }
    return false;
}

// What the exception object posts to the box in the helper goes into this queue and over the socket.
struct TRemoteBox {
    std::mutex Lock;
    std::vector<int> Posts;
};

void KillAndReap(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Starts the helper with its end of the socket as descriptor 3; its pid, or -1.
pid_t SpawnHelper(int helperEnd) {
    std::string program;
    {
        std::lock_guard guard(gProgramLock);
        program = gProgram;
    }
    std::string arg0 = program, arg1 = std::string(CrashUiSwitch) + "3";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 3 clears close-on-exec there (the end never is 3 itself, see below).
    posix_spawn_file_actions_adddup2(&actions, helperEnd, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool PresentInHelper(IPresentedException& exception, TPresentMedium medium) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    if (sv[1] <= 3) {
        const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        ::close(sv[1]);
        sv[1] = moved;
    }
    const pid_t pid = sv[1] < 0 ? -1 : SpawnHelper(sv[1]);
    if (sv[1] >= 0) ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        return false;
    }
    const int fd = sv[0];

    auto remote = std::make_shared<TRemoteBox>();
    const TBoxWindow window = RegisterBoxWindow([remote](int message) {
        std::lock_guard guard(remote->Lock);
        remote->Posts.push_back(message);
    });
    auto dirty = std::make_shared<std::atomic<bool>>(false);
    exception.SetReportChanged([dirty] { dirty->store(true); });

    TCrashUiStart start;
    start.Mode = BoxModeOf(medium);
    start.Beep = true;
    start.Box = exception.BoxSettings();
    start.Report = exception.ReportText();
    bool shown = false, done = false;
    bool alive = WriteAllFd(fd, EncodeCrashUiFrame(TCrashUiMessage::Start, EncodeStart(start)));
    TCrashUiReader reader;
    while (alive && !done) {
        alive = ReadSomeFd(fd, reader, 50);
        while (auto frame = reader.Next()) {
            const std::optional<std::int32_t> value = DecodeValue(frame->Payload);
            switch (frame->Type) {
            case TCrashUiMessage::Command:
                if (value) exception.RunCommand(static_cast<TBoxCommand>(*value), window);
                break;
            case TCrashUiMessage::Action:
                if (value) exception.FireAction(*value, window);
                break;
            case TCrashUiMessage::Focused:
                if (value) exception.SetFocusedBtn(*value);
                break;
            case TCrashUiMessage::HideShow: exception.HideShowButton(); break;
            case TCrashUiMessage::Reshow: exception.PrepareReshow(); break;
            case TCrashUiMessage::Shown:
                shown = true;
                exception.BoxShown(window);
                break;
            case TCrashUiMessage::Done: done = true; break;
            default: break;
            }
        }
        if (reader.Broken()) break;
        std::vector<int> posts;
        {
            std::lock_guard guard(remote->Lock);
            posts.swap(remote->Posts);
        }
        for (int message : posts) alive = alive && WriteAllFd(fd, EncodeCrashUiFrame(TCrashUiMessage::Post, EncodeValue(message)));
        if (alive && !done && dirty->exchange(false))
            alive = WriteAllFd(fd, EncodeCrashUiFrame(TCrashUiMessage::Report, EncodeText(exception.ReportText())));
    }
    exception.SetReportChanged({});
    UnregisterBoxWindow(window);
    ::close(fd);
    KillAndReap(pid);
    return shown;
}

// --- the helper process

class TRemoteSubject final : public IExceptBoxSubject {
public:
    TRemoteSubject(int fd, TCrashUiStart start) : Fd(fd), Box(std::move(start.Box)), Report(std::move(start.Report)) {}

    TBoxSettings BoxSettings() override { return Box; }
    void SetFocusedBtn(std::int32_t id) override {
        Box.FocusedBtn = id;
        Send(TCrashUiMessage::Focused, EncodeValue(id));
    }
    void HideShowButton() override {
        Box.Visible[bbShow] = false;
        Send(TCrashUiMessage::HideShow, {});
    }
    void PrepareReshow() override {
        Box.AutoShowBugRep = true;
        Box.AutoContinue = false;
        Box.AutoCloseDue = Box.AutoRestartDue = false;
        Send(TCrashUiMessage::Reshow, {});
    }
    WideString ReportText() override { return Report; }
    TReportParts ReportParts() override { return SplitReportText(Report); }
    void RunCommand(TBoxCommand command, TBoxWindow) override {
        Send(TCrashUiMessage::Command, EncodeValue(static_cast<std::int32_t>(command)));
    }
    void FireAction(int action, TBoxWindow) override { Send(TCrashUiMessage::Action, EncodeValue(action)); }
    void SetReportChanged(std::function<void()> changed) override { Changed = std::move(changed); }
    void BoxShown(TBoxWindow) override { Send(TCrashUiMessage::Shown, {}); }

    void SetReport(WideString report) {
        Report = std::move(report);
        if (Changed) Changed();
    }
    bool Gone() const { return Lost; }
    void Send(TCrashUiMessage type, const std::string& payload) {
        if (!Lost && !WriteAllFd(Fd, EncodeCrashUiFrame(type, payload))) Lost = true;
    }
    void SetLost() { Lost = true; }

private:
    int Fd;
    TBoxSettings Box;
    WideString Report;
    std::function<void()> Changed;
    bool Lost = false;
};

int HelperMain(int fd, int argc, char** argv) {
    TCrashUiReader reader;
    std::optional<TCrashUiStart> start;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!start && std::chrono::steady_clock::now() < until) {
        if (!ReadSomeFd(fd, reader, 100)) return 3;
        if (auto frame = reader.Next()) {
            if (frame->Type != TCrashUiMessage::Start) return 3;
            start = DecodeStart(frame->Payload);
            if (!start) return 3;
        }
        if (reader.Broken()) return 3;
    }
    if (!start) return 3;
    QApplication app(argc, argv);
    const int mode = start->Mode;
    const bool beep = start->Beep;
    TRemoteSubject subject(fd, std::move(*start));
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        if (!ReadSomeFd(fd, reader, 0) || reader.Broken()) {
            // The crashed process has gone (closed or restarted): nothing is left to decide.
            notifier.setEnabled(false);
            subject.SetLost();
            PostExceptBoxMessage(FindExceptBoxWindow(), ExceptBoxClose);
            return;
        }
        while (auto frame = reader.Next()) {
            if (frame->Type == TCrashUiMessage::Report) {
                if (auto text = DecodeText(frame->Payload)) subject.SetReport(std::move(*text));
            } else if (frame->Type == TCrashUiMessage::Post) {
                if (auto value = DecodeValue(frame->Payload)) PostExceptBoxMessage(FindExceptBoxWindow(), *value);
            }
        }
    });
    if (!subject.Gone()) RunExceptionBoxLoop(subject, mode, beep);
    subject.Send(TCrashUiMessage::Done, {});
    ::close(fd);
    return 0;
}

} // namespace

void SetCrashUiRoute(TCrashUiRoute route) { gRoute = route; }

void SetCrashUiHelperProgram(const std::string& path) {
    std::lock_guard guard(gProgramLock);
    gProgram = path;
}

bool GuiThreadAnswers(int timeoutMs) {
    if (qApp == nullptr) return false;
    if (OnGuiThread()) return true;
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> answer = answered->get_future();
    QMetaObject::invokeMethod(qApp, [answered] { answered->set_value(); }, Qt::QueuedConnection);
    return answer.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void HostPresentException(IPresentedException& exception, TPresentMedium medium) {
    TCrashUiRoute route = gRoute.load();
    if (route == TCrashUiRoute::Probe) {
        if (OnGuiThread()) route = TCrashUiRoute::InProcess;
        else if (exception.GuiThreadHeld()) route = TCrashUiRoute::Helper;
        else route = GuiThreadAnswers(CrashUiProbeMs) ? TCrashUiRoute::InProcess : TCrashUiRoute::Helper;
    }
    // A box that the GUI thread does not get on the screen in time goes to the helper, which has
    // an X server connection of its own (a route chosen by a test waits as long as it takes).
    if (route == TCrashUiRoute::InProcess &&
        PresentOnGuiThread(exception, medium, gRoute.load() == TCrashUiRoute::Probe ? CrashUiBoxDeadlineMs : -1))
        return;
    // The helper shows the box; the assistant needs this process's settings and is not shown there.
    if (!PresentInHelper(exception, medium)) {
        // No helper could show anything: the console's text, on standard error, is what is left.
        WriteTextToFd(STDERR_FILENO,
                      ConsoleText(exception.ConsoleMessage(), exception.ConsoleShowsReport(), exception.ReportText()));
    }
}

void InstallCrashUiHost() {
    // Four exceptions shown by helpers at once are plenty; past them handles are plain numbers.
    PrepareHelperBoxHandles(4);
    SetBoxPresenter({&CanShowWindows, &HostPresentException});
    ClipboardHook.store([](const WideString& text) {
        const QString q = Q(text);
        if (OnGuiThread()) QGuiApplication::clipboard()->setText(q);
        else if (qApp != nullptr)
            QMetaObject::invokeMethod(qApp, [q] { QGuiApplication::clipboard()->setText(q); }, Qt::QueuedConnection);
    });
}

namespace {

// The exception object's messages are the box's own numbers.
static_assert(ReshowBoxMessage == static_cast<std::uint32_t>(ExceptBoxReshow) &&
              CloseBoxMessage == static_cast<std::uint32_t>(ExceptBoxClose));

void RestoreArrowCursorNow() {
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

} // namespace

void InstallExceptionPresentation() {
    InstallCrashUiHost();
    GuiThreadId = CurrentThreadId();
    TExceptionSeam& seam = ExceptionSeam();
    seam.PresentException = static_cast<void (*)(IVEException*)>(&PresentException);
    seam.FindExceptBoxWindow = &FindExceptBoxWindow;
    seam.PostBoxMessage = [](TWindowHandle window, std::uint32_t message) {
        PostExceptBoxMessage(window, static_cast<int>(message));
    };
    seam.SendBoxMessage = [](TWindowHandle window, std::uint32_t message) {
        SendExceptBoxMessage(window, static_cast<int>(message));
    };
    seam.RestoreArrowCursor = [] {
        if (OnGuiThread()) RestoreArrowCursorNow();
        else if (qApp != nullptr) QMetaObject::invokeMethod(qApp, &RestoreArrowCursorNow, Qt::QueuedConnection);
    };
}

int RunCrashUiHelperIfAsked(int argc, char** argv) {
    const std::size_t n = std::strlen(CrashUiSwitch);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], CrashUiSwitch, n) != 0) continue;
        char* end = nullptr;
        const long fd = std::strtol(argv[i] + n, &end, 10);
        if (end == argv[i] + n || *end != '\0' || fd < 0 || fd > 1 << 20) return 3;
        ::signal(SIGPIPE, SIG_IGN);
        return HelperMain(static_cast<int>(fd), argc, argv);
    }
    return -1;
}

} // namespace txdv::vel
