/*
 * Builds the CGI error page as one HTML string. The report is first split into header fields and
 * sections so that the message's text variables can be filled in. Every text taken from the
 * settings or the report is escaped before it goes into the markup. The message keeps its line
 * breaks by carrying them through the escaping as a private-use marker character, which HtmlEscape
 * passes through unchanged, and only afterwards turning them into "<br>" lines.
 */
#include "crashreport/delivery/box/html_error_page.h"

#include "crashreport/delivery/box/details_pages.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

namespace {

// Stands for a line break of the message until the message has been escaped.
constexpr char16_t kBreak = 0xE000;

// Linear search by exact name: the first field with that name wins, and a name not found gives an
// empty text, so its variable is filled with nothing.
WideString FieldOf(const std::vector<TField>& fields, const WideString& name) {
    for (const TField& f : fields)
        if (f.Name == name) return f.Content;
    return {};
}

} // namespace

WideString HtmlEscape(const WideString& text) {
    WideString out;
    // An extra eighth is reserved because each escaped character grows to four to six code units;
    // this only sizes the buffer, and the result is the same either way.
    out.reserve(text.size() + text.size() / 8);
    for (char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        // Everything else passes through unchanged, the break marker included, which
        // BuildHtmlErrorPage relies on.
        default: out += c;
        }
    }
    return out;
}

WideString BuildHtmlErrorPage(const WideString& bugReport, const THtmlPageSettings& s) {
    const TReportParts parts = SplitReportText(bugReport);

    // Line breaks of the message (written as %LF% or already made by the settings reader) become
    // markers first, so the escaping leaves them alone and the report's own stay plain.
    WideString message = s.ExceptMsg;
    // Any marker already in the settings text is removed first, so only breaks made here become
    // "<br>". Example: "Failed%LF%Retry" becomes "Failed", marker, "Retry", and after escaping
    // "Failed<br>\r\nRetry".
    DeleteCharW(message, kBreak);
    ReplaceTextW(message, u"%LF%", WideString(1, kBreak), false);
    ReplaceStrW(message, u"\r\n", WideString(1, kBreak), false);
    // Variables are expanded before the escaping, so the class, message and details taken from the
    // report are escaped along with the message.
    ExpandTextVars(s.Module, message, FieldOf(parts.Header, u"exception class"), FieldOf(parts.Sections, u"error details"),
                   bugReport, FieldOf(parts.Header, u"exception message"));
    message = HtmlEscape(message);
    ReplaceStrW(message, WideString(1, kBreak), u"<br>\r\n", false);

    WideString page = u"<html><head><title>" + HtmlEscape(s.TitleBar) + u"</title></head><body>\r\n";
    page += u"<table border=\"0\" width=\"100%\" height=\"100%\">\r\n";
    page += u"<tr><td colspan=4 style=\"height:2pt;\"></td></tr>\r\n";
    page += u"<tr><td colspan=4 valign=\"top\"><p style=\"font-family:Tahoma,'MS Sans Serif';font-size:13pt;margin-left:4px;\">";
    page += message;
    page += u"</p></td></tr>\r\n<tr><td colspan=4 style=\"height:8pt;\"></td></tr>\r\n";
    page += u"<tr><td><button onClick=\"history.back();\" style=\"height:19.5pt;\">&nbsp;";
    // When the continue button is switched off it still appears, with a fixed label in place of
    // the setting's text.
    page += s.ContinueBtnVis ? HtmlEscape(s.ContinueBtnTxt) : WideString(u"continue application");
    page += u"&nbsp;</button></td>\r\n<td><p>&nbsp;&nbsp;</p></td>\r\n<td>";
    // There is no show button when the report is shown at once or the button is off; a
    // non-breaking space keeps the cell, so the table keeps four columns.
    if (s.AutoShowBugRep || !s.ShowBtnVis) {
        page += u"&nbsp;";
    } else {
        // A click shows the text area by its id and hides the button itself.
        page += u"<button onClick=\"document.getElementById('bugReport').style.visibility='visible';"
                u"this.style.visibility='hidden';\" style=\"height:19.5pt;\">&nbsp;";
        page += HtmlEscape(s.ShowBtnTxt) + u"&nbsp;</button>";
    }
    page += u"</td>\r\n<td width=\"100%\"></td></tr>\r\n<tr><td colspan=4 style=\"height:8pt;\"></td></tr>\r\n";
    page += u"<tr><td colspan=4 height=\"100%\">\r\n";
    page += u"<textarea id=\"bugReport\" readonly cols=\"80\" rows=\"20\" style=\"width:100%;height:100%;";
    // The text area is always in the page; while hidden it still takes its space, so showing it
    // does not move the layout.
    if (!s.AutoShowBugRep) page += u"visibility:hidden;";
    page += u"\">\r\n" + HtmlEscape(bugReport) + u"</textarea></td></tr></table></body></html>";
    return page;
}

} // namespace txdv::vel
