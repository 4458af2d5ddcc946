/*
 * Builds the snapshots that the box, the console and the HTML page need, reading each value
 * through the settings interface, and writes back the few settings the box changes.
 * ReadBoxSettings joins the settings' texts with the exception's, breaks the message's sentences
 * onto lines and loads the module's picture.
 */
#include "crashreport/delivery/box/exception_box_settings.h"

#include "crashreport/foundation/process/except_history.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

namespace {

// "FrozenMsg" is read as written; a freeze fills its variables itself.
WideString FrozenMessage(IVESettings& settings, const TBoxExceptionTexts& e) {
    WideString text = settings.GetFrozenMsg();
    // The report argument is passed as the literal "%bugReport%".
    ExpandTextVars(e.Module, text, e.ExceptClass, e.ErrorDetails, u"%bugReport%", e.ExceptMessage);
    return text;
}

} // namespace

TBoxSettings ReadBoxSettings(IVESettings& s, const TBoxExceptionTexts& e) {
    TBoxSettings b;
    b.Title = s.GetTitleBar();
    // Computed once, because it serves both the splice into ExceptMsg and SmallMessage.
    const WideString broken = BreakMessageSentences(e.ExceptMessage);
    if (e.IsFreeze) {
        b.FullMessage = FrozenMessage(s, e);
        b.SmallMessage = b.FullMessage;
    } else {
        // The reader has put the message in as it is; the box shows its sentences on lines.
        b.FullMessage = s.GetExceptMsg();
        // Only the first verbatim occurrence of the message is replaced, so an ExceptMsg that does
        // not contain it stays unbroken. An empty message is skipped, since find would match it at
        // 0.
        if (!e.ExceptMessage.empty() && broken != e.ExceptMessage) {
            const std::size_t at = b.FullMessage.find(e.ExceptMessage);
            if (at != WideString::npos) b.FullMessage.replace(at, e.ExceptMessage.size(), broken);
        }
        b.SmallMessage = broken;
    }
    b.SmallCaption = StripExtW(PathFileNameW(Utf8ToWide(TextVarProviders().ModuleFileName(0))));
    b.ExceptMessage = e.ExceptMessage;
    // Both arrays are filled in button-id order, Send through Close, so they match the TBoxButton
    // indices.
    b.Texts = {s.GetSendBtnTxt(), s.GetSaveBtnTxt(), s.GetPrintBtnTxt(), s.GetShowBtnTxt(),
               s.GetContinueBtnTxt(), s.GetRestartBtnTxt(), s.GetCloseBtnTxt()};
    b.Visible = {s.GetSendBtnVis(), s.GetSaveBtnVis(), s.GetPrintBtnVis(), s.GetShowBtnVis(),
                 s.GetContinueBtnVis(), s.GetRestartBtnVis(), s.GetCloseBtnVis()};
    b.OkText = s.GetOkBtnTxt();
    b.DetailsText = s.GetDetailsBtnTxt();
    b.AutoShowBugRep = s.GetAutoShowBugRep();
    b.UglyBtns = s.GetUglyBtns();
    b.AutoContinue = s.GetAutoContinue();
    // The automatic-action checks are evaluated here, so the snapshot holds whether they were due
    // at the moment it was read.
    b.AutoCloseDue = AutoActionDue(s.GetAutoClose());
    b.AutoRestartDue = AutoActionDue(s.GetAutoRestart());
    b.AutoDelay = s.GetAutoDelay();
    b.FocusedBtn = s.GetFocusedBtn();
    b.CanContinue = e.CanContinue;
    b.IsFreeze = e.IsFreeze;
    const std::string picture = LoadModuleResource(e.Module, u"BITMAP", u"VEIBIG");
    b.Picture.assign(picture.begin(), picture.end());
    return b;
}

WideString ReadConsoleMessage(IVESettings& settings, const TBoxExceptionTexts& e) {
    // A freeze gets FrozenMsg with its variables filled; otherwise ExceptMsg comes back as the
    // settings return it.
    return e.IsFreeze ? FrozenMessage(settings, e) : settings.GetExceptMsg();
}

THtmlPageSettings ReadHtmlPageSettings(IVESettings& s, std::uintptr_t module) {
    THtmlPageSettings h;
    h.Module = module;
    h.TitleBar = s.GetTitleBar();
    h.ExceptMsg = s.GetExceptMsg();
    h.ContinueBtnVis = s.GetContinueBtnVis();
    h.ContinueBtnTxt = s.GetContinueBtnTxt();
    h.ShowBtnVis = s.GetShowBtnVis();
    h.ShowBtnTxt = s.GetShowBtnTxt();
    h.AutoShowBugRep = s.GetAutoShowBugRep();
    return h;
}

void WriteFocusedBtn(IVESettings& settings, std::int32_t id) { settings.SetFocusedBtn(id); }

void WriteShowButtonHidden(IVESettings& settings) { settings.SetShowBtnVis(false); }

void WriteReshowSettings(IVESettings& settings) {
    settings.SetAutoShowBugRep(true);
    settings.SetAutoContinue(false);
    settings.SetAutoRestart(0);
    settings.SetAutoClose(0);
}

} // namespace txdv::vel
