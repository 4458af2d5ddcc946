#pragma once
// The web page a CGI program answers with when it crashed: the message, a button back, a button
// that shows the bug report, and the report in a text area.
#include <cstdint>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// What the page takes from the settings (texts as the settings reader gives them).
struct THtmlPageSettings {
    std::uintptr_t Module = 0;  // for the text variables of the message
    WideString TitleBar;
    WideString ExceptMsg;
    bool ContinueBtnVis = true;
    WideString ContinueBtnTxt;
    bool ShowBtnVis = true;
    WideString ShowBtnTxt;
    bool AutoShowBugRep = false;
};

// "&", "<", ">" and '"' as entities, so a text stays text inside an element or an attribute.
WideString HtmlEscape(const WideString& text);

// The page for the report. Every text put into it (title, message with its variables, button
// texts, report) is escaped; the message's "%LF%" and line breaks become "<br>" lines; its
// variables %exceptClass%, %exceptMsg% and %errorDetails% come from the report's header fields
// "exception class" and "exception message" and its section "error details".
WideString BuildHtmlErrorPage(const WideString& bugReport, const THtmlPageSettings& settings);

} // namespace txdv::vel
