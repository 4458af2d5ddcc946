#pragma once
// The exception as the exception box and the presentation see it. In the crashed process the
// exception object stands behind it; in the crash UI's helper process a copy of what the box needs
// (the settings snapshot and the report text) does, and the actions go back to the crashed process.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "crashreport/delivery/box/details_pages.h"
#include "crashreport/delivery/box/exception_box_layout.h"
#include "crashreport/delivery/box/html_error_page.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class IVESettings;
class INVAssistant;

// A window of the box as the exception object's actions take it (a QWidget* as an integer, or a
// handle of the crash UI host); 0 for none.
using TBoxWindow = std::uintptr_t;

// The exception box's modes: the full box, the small box with a details button, with OK alone.
inline constexpr int BoxModeFull = 0;
inline constexpr int BoxModeSmallWithDetails = 2;
inline constexpr int BoxModeSmall = 3;

// Action numbers the box fires itself: the show button (the box is shown again with the report) and F1.
inline constexpr int BoxActionShow = 9;
inline constexpr int BoxActionHelp = 10;

// What the box shows and how it starts, read when the box is made.
struct TBoxSettings {
    WideString Title;          // "TitleBar", its variables expanded
    WideString FullMessage;    // "FrozenMsg" for a freeze, else "ExceptMsg", variables expanded
    WideString SmallMessage;   // "FrozenMsg" (expanded) for a freeze, else the exception message
    WideString SmallCaption;   // the executable's file name without its extension
    WideString ExceptMessage;  // the exception message (what Ctrl+C copies while the report is hidden)
    // "SendBtnTxt" .. "CloseBtnTxt" and "SendBtnVis" .. "CloseBtnVis" by button id.
    std::array<WideString, BoxButtonCount> Texts;
    std::array<bool, BoxButtonCount> Visible{};
    WideString OkText;       // "OkBtnTxt"
    WideString DetailsText;  // "DetailsBtnTxt"
    bool AutoShowBugRep = false;
    bool UglyBtns = false;
    bool AutoContinue = false;
    bool AutoCloseDue = false;    // "AutoClose" passes the automatic-action check
    bool AutoRestartDue = false;  // "AutoRestart" passes it
    std::int32_t AutoDelay = 60;
    std::int32_t FocusedBtn = 0;
    bool CanContinue = true;
    bool IsFreeze = false;
    // The module's "VEIBIG" bitmap (a BMP file's bytes); empty when it has none.
    std::vector<std::uint8_t> Picture;
};

class IExceptBoxSubject {
public:
    virtual ~IExceptBoxSubject() = default;
    virtual TBoxSettings BoxSettings() = 0;
    // The full box's decisions written back: "FocusedBtn", and "ShowBtnVis" off with "AutoShowBugRep".
    virtual void SetFocusedBtn(std::int32_t id) = 0;
    virtual void HideShowButton() = 0;
    // Before the box comes back with the report: "AutoShowBugRep" on, "AutoContinue" off,
    // "AutoRestart" and "AutoClose" 0.
    virtual void PrepareReshow() = 0;
    // The report as it stands now, whole and in parts.
    virtual WideString ReportText() = 0;
    virtual TReportParts ReportParts() = 0;
    // Send, save, print, continue, restart or close, for the box's window. Continue, restart and
    // close end the box by posting it the close message (ExceptBoxClose), unless a handler stops them.
    virtual void RunCommand(TBoxCommand command, TBoxWindow window) = 0;
    // Fires the action event (BoxActionShow, BoxActionHelp) for the box's window.
    virtual void FireAction(int action, TBoxWindow window) = 0;
    // Called (on any thread) whenever the report grows; an empty function unregisters.
    virtual void SetReportChanged(std::function<void()> changed) = 0;
    // The box is on the screen (the freeze watchdog of a freeze report is told its window).
    virtual void BoxShown(TBoxWindow window) = 0;
};

// The exception as the presentation dispatch sees it: the box's subject and what the console, the
// web page and the assistant need.
class IPresentedException : public IExceptBoxSubject {
public:
    // "F1ShowCfg"/"F2ShowCfg"/"GnShowCfg" as the filters chose: 0 full box, 1 assistant, 2 and 3
    // small boxes.
    virtual int ShowSetting() = 0;
    virtual WideString AssistantName() = 0;
    // The console's message: "FrozenMsg" or "ExceptMsg" with the exception message and error
    // details, then the exception's class and message and the file the report was saved in
    // (ConsoleMessageText).
    virtual WideString ConsoleMessage() = 0;
    // "AutoShowBugRep" or "ShowBtnVis": the console gets the report after the message.
    virtual bool ConsoleShowsReport() = 0;
    virtual THtmlPageSettings HtmlPageSettings() = 0;
    // The report, waiting for its completion.
    virtual WideString CompleteReportText() = 0;
    // The settings object behind the exception (for the assistant); null where there is none.
    virtual IVESettings* Settings() = 0;
    // The finished assistant's input goes into the report.
    virtual void CopyAssistantInput(INVAssistant* assistant) = 0;
    // The GUI thread is known not to answer: a freeze report, or the GUI thread crashed and waits
    // in the signal handler. The box then goes to the helper process without a probe.
    virtual bool GuiThreadHeld() = 0;
};

} // namespace txdv::vel
