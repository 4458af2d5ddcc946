#pragma once
// The exception object as the box, the console, the web page and the assistant see it: its
// settings read into the box's snapshot, its report and field lists, its actions for the box's
// commands, its events for the box's own actions, and its report callbacks for a growing report.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "crashreport/capture/report/exception_intf.h"
#include "crashreport/delivery/box/exception_box_settings.h"
#include "crashreport/delivery/box/present_exception.h"

namespace txdv::vel {

// What this layer hands on to pieces that live elsewhere; empty entries do nothing.
struct TPresentationHooks {
    // The finished assistant's input goes into the exception's report.
    void (*CopyAssistantInputToReport)(INVAssistant* assistant, IVEException* exception) = nullptr;
    // The exception's box is on the screen (the freeze watchdog wants a freeze report's window).
    void (*BoxShown)(IVEException* exception, TWindowHandle window) = nullptr;
};
TPresentationHooks& PresentationHooks();

// The thread the windows live on (its id as CurrentThreadId gives it; 0 unknown). A crash on that
// thread with registers taken (a fatal signal) means the thread waits in the signal handler.
extern std::atomic<std::uint32_t> GuiThreadId;

class TExceptionPresentation final : public IPresentedException {
public:
    explicit TExceptionPresentation(IVEException* exception);
    ~TExceptionPresentation() override;
    TExceptionPresentation(const TExceptionPresentation&) = delete;
    TExceptionPresentation& operator=(const TExceptionPresentation&) = delete;

    TBoxSettings BoxSettings() override;
    void SetFocusedBtn(std::int32_t id) override;
    void HideShowButton() override;
    void PrepareReshow() override;
    WideString ReportText() override;
    TReportParts ReportParts() override;
    void RunCommand(TBoxCommand command, TBoxWindow window) override;
    void FireAction(int action, TBoxWindow window) override;
    void SetReportChanged(std::function<void()> changed) override;
    void BoxShown(TBoxWindow window) override;

    int ShowSetting() override;
    WideString AssistantName() override;
    WideString ConsoleMessage() override;
    bool ConsoleShowsReport() override;
    THtmlPageSettings HtmlPageSettings() override;
    WideString CompleteReportText() override;
    IVESettings* Settings() override;
    void CopyAssistantInput(INVAssistant* assistant) override;
    bool GuiThreadHeld() override;

private:
    static void ReportGrew(void* self, bool complete, const WideString& text, IVEException* exception);
    TBoxExceptionTexts Texts();

    TIntf<IVEException> Exception;
    std::mutex ChangedLock;
    std::function<void()> Changed;
    bool Registered = false;
};

// The exception seam's presentation: presents the exception object (null: nothing).
void PresentException(IVEException* exception);

} // namespace txdv::vel
