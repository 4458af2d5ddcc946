/*
 * A fake IPresentedException for tests of the exception box and of the presentation code. It
 * answers the settings, report, console and HTML queries from public fields, and it records the
 * commands, actions and shown windows the code under test sends back. One mutex guards the shared
 * fields so that a box running on another thread can be inspected from the test. Grow replaces the
 * report and then calls the callback registered through SetReportChanged, just as a report that
 * grows while the box is open would. NastyReport puts markup-like text into both the message and a
 * section.
 */
#pragma once
// An exception for the box and the presentation that records what they ask of it, with the
// built-in settings' texts, and reports with texts that must stay text.
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "crashreport/delivery/box/exception_box_subject.h"
#include "details_fixtures.h"

namespace present_fixtures {

using namespace txdv::vel;

// What the box reads with the built-in settings and a continuable exception.
inline TBoxSettings DefaultBoxSettings() {
    // Texts and Visible have seven entries in matching order; only the save and print buttons are
    // hidden.
    TBoxSettings s;
    s.Title = u"txdvostrane";
    s.FullMessage = u"An error occurred in the application.";
    s.SmallMessage = u"Texture data runs past the end of the file.";
    s.SmallCaption = u"txdvostrane";
    s.ExceptMessage = u"Texture data runs past the end of the file.";
    s.Texts = {u"send bug report",      u"save bug report",     u"print bug report", u"show bug report",
               u"continue application", u"restart application", u"close application"};
    s.Visible = {true, false, false, true, true, true, true};
    s.OkText = u"&OK";
    s.DetailsText = u"&Details";
    return s;
}

inline WideString DefaultReport() {
    using namespace details_fixtures;
    // The report is assembled from the header fields and three named sections.
    return AssembleReport(LinuxHeader(), {{u"main thread ($1a2b):", MainTrace()},
                                          {u"cpu registers", Registers()},
                                          {u"stack dump", StackDump()}});
}

// A report whose message and content hold what a page or a parser could take for markup.
inline WideString NastyReport() {
    using namespace details_fixtures;
    // The last header field, the message, gets a closing textarea, a script tag, an ampersand and
    // the control bytes 0x01 and 0x1B.
    std::vector<TField> header = LinuxHeader();
    header.back().Content = u"Bad name \"</textarea><script>alert(1)</script>\" & <b>more</b> \x01\x1b end.";
    return AssembleReport(header, {{u"main thread ($1a2b):", MainTrace()},
                                   {u"error details", u"a < b && c > d; </textarea><script>x()</script>"}});
}

// Fields are public, so a test sets what the box will read before the call and reads what was
// recorded afterwards.
class TFakeException : public IPresentedException {
public:
    TBoxSettings Box = DefaultBoxSettings();
    WideString Report = DefaultReport();
    int Show = 0;
    WideString Assistant;
    WideString ConsoleLine = u"An error occurred in the application.";
    bool ConsoleReport = true;
    THtmlPageSettings Html;
    // Runs after a command was recorded (the real object posts the box its close message here).
    std::function<void(TBoxCommand, TBoxWindow)> OnCommand;

    // Lock guards Box, Report, Commands, Actions, Shown, Reshows and Changed; FocusedWritten is
    // atomic and can be read without it.
    std::mutex Lock;
    std::vector<std::pair<TBoxCommand, TBoxWindow>> Commands;
    std::vector<int> Actions;
    std::vector<TBoxWindow> Shown;
    int Reshows = 0;
    // Stays -1 until SetFocusedBtn is called.
    std::atomic<int> FocusedWritten{-1};
    std::function<void()> Changed;

    // The page's button texts are taken from Box.Texts through bbContinue and bbShow, so page and
    // box show the same labels.
    TFakeException() {
        Html.TitleBar = u"txdvostrane";
        Html.ExceptMsg = u"An error occurred in the application.%LF%%exceptMsg%";
        Html.ContinueBtnTxt = Box.Texts[bbContinue];
        Html.ShowBtnTxt = Box.Texts[bbShow];
    }

    TBoxSettings BoxSettings() override {
        std::lock_guard g(Lock);
        return Box;
    }
    void SetFocusedBtn(std::int32_t id) override {
        std::lock_guard g(Lock);
        Box.FocusedBtn = id;
        FocusedWritten = id;
    }
    void HideShowButton() override {
        std::lock_guard g(Lock);
        Box.Visible[bbShow] = false;
    }
    // A reshown box opens with the report displayed and with no automatic continue, close or
    // restart.
    void PrepareReshow() override {
        std::lock_guard g(Lock);
        ++Reshows;
        Box.AutoShowBugRep = true;
        Box.AutoContinue = false;
        Box.AutoCloseDue = Box.AutoRestartDue = false;
    }
    WideString ReportText() override {
        std::lock_guard g(Lock);
        return Report;
    }
    // Takes no lock itself; ReportText locks, and locking here as well would lock the
    // non-recursive mutex twice.
    TReportParts ReportParts() override { return SplitReportText(ReportText()); }
    // The command is recorded under the lock, but OnCommand runs after the lock is released, so
    // the callback may call locked members without deadlock.
    void RunCommand(TBoxCommand command, TBoxWindow window) override {
        {
            std::lock_guard g(Lock);
            Commands.emplace_back(command, window);
        }
        if (OnCommand) OnCommand(command, window);
    }
    void FireAction(int action, TBoxWindow) override {
        std::lock_guard g(Lock);
        Actions.push_back(action);
    }
    void SetReportChanged(std::function<void()> changed) override {
        std::lock_guard g(Lock);
        Changed = std::move(changed);
    }
    void BoxShown(TBoxWindow window) override {
        std::lock_guard g(Lock);
        Shown.push_back(window);
    }
    // The report grows, as the completion thread makes it grow.
    void Grow(const WideString& report) {
        // The callback is copied under the lock and called after it is released, so it can read
        // ReportText without deadlock.
        std::function<void()> changed;
        {
            std::lock_guard g(Lock);
            Report = report;
            changed = Changed;
        }
        if (changed) changed();
    }

    int ShowSetting() override { return Show; }
    WideString AssistantName() override { return Assistant; }
    WideString ConsoleMessage() override { return ConsoleLine; }
    bool ConsoleShowsReport() override { return ConsoleReport; }
    THtmlPageSettings HtmlPageSettings() override { return Html; }
    WideString CompleteReportText() override { return ReportText(); }
    IVESettings* Settings() override { return nullptr; }
    void CopyAssistantInput(INVAssistant*) override {}
    // Held is read without the lock.
    bool GuiThreadHeld() override { return Held; }
    bool Held = false;

    // Returns a copy of the commands alone, without their windows, taken under the lock.
    std::vector<TBoxCommand> CommandList() {
        std::lock_guard g(Lock);
        std::vector<TBoxCommand> list;
        for (auto& c : Commands) list.push_back(c.first);
        return list;
    }
};

} // namespace present_fixtures
