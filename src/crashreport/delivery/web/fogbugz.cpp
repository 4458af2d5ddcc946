// FogBugz through its XML API: api.xml tells the script, each command is a GET, the case is a
// multipart POST.
#include <utility>
#include <vector>

#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/delivery/web/tracker_common.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

using TParams = std::vector<std::pair<AnsiString, WideString>>;

// One command; response is the reply's <response> element.
bool Command(TWinHttp& http, const AnsiString& command, const TParams& params, TXmlDocument& doc, int& response) {
    // ScriptPath comes from CheckServer, which must have run first. Each value is encoded by
    // FogBugzEncode, while keys are written as given; {"fWrite", "1"} adds "&fWrite=1".
    AnsiString path = http.BasePath() + http.Tracker().ScriptPath + "?cmd=" + command;
    for (const auto& [key, value] : params) path += "&" + key + "=" + FogBugzEncode(value);
    AnsiString text;
    if (!http.Get(path, text) || !ParseReply(http, doc)) return false;
    const int error = doc.Find(TXmlDocument::Root, "<error");
    if (error != TXmlDocument::None) {
        // The error's text is used, else "FogBugz error" followed by its code attribute.
        WideString message = NodeText(doc, error);
        if (message.empty()) message = u"FogBugz error " + Utf8ToWide(std::string(doc.Attribute(error, "code")));
        http.SetServiceError(message);
        return false;
    }
    response = doc.Find(TXmlDocument::Root, "<response>");
    if (response == TXmlDocument::None) {
        http.SetServiceError(u"The FogBugz reply to " + AnsiToWide(command) + u" holds no response");
        return false;
    }
    return true;
}

// The entries of a list reply: each outermost <entry> element with its name child (and its
// project child when asked).
void ReadList(const TXmlDocument& doc, int response, std::string_view entry, std::string_view nameChild,
              std::string_view projectChild, TTrackerList& list) {
    // The list is cleared, so a repeated read replaces the entries rather than adding to them.
    list.clear();
    for (int n : doc.FindAll(response, entry)) {
        TTrackerItem item;
        item.Name = NodeText(doc, doc.Child(n, nameChild));
        if (!projectChild.empty()) item.Project = NodeText(doc, doc.Child(n, projectChild));
        list.push_back(std::move(item));
    }
}

bool Logon(TWinHttp& http, WideString& token) {
    TXmlDocument doc;
    int response = 0;
    const auto& s = http.Settings();
    if (!Command(http, "logon", {{"email", s.BugTrackerUser}, {"password", s.BugTrackerPassword}}, doc, response))
        return false;
    token = NodeText(doc, doc.Child(response, "token"));
    // An empty token counts as a failed logon even when the command itself succeeded.
    http.Tracker().LogonOk = !token.empty();
    if (token.empty()) http.SetServiceError(u"FogBugz logon failed");
    return !token.empty();
}

void Logoff(TWinHttp& http, const WideString& token) {
    TXmlDocument doc;
    int response = 0;
    // The error state is saved before the logoff command, since that command may replace it.
    const std::int32_t number = http.LastErrorNumber();
    const WideString text = http.LastErrorText();
    // A failed logoff is no reason to fail, nor to hide the error before it.
    if (!Command(http, "logoff", {{"token", token}}, doc, response) && number != 0) http.SetServiceError(text);
}

bool CheckServer(TWinHttp& http) {
    auto& t = http.Tracker();
    // The tracker state is reset here, so CheckServer starts each FogBugz submission afresh.
    t = TTrackerState();
    AnsiString text;
    TXmlDocument doc;
    if (!http.Get(http.BasePath() + "/api.xml", text) || !ParseReply(http, doc)) return false;
    const int response = doc.Find(TXmlDocument::Root, "<response>");
    const std::string minVersion = doc.InnerText(doc.Child(response, "minversion"));
    const std::string url = doc.InnerText(doc.Child(response, "url"));
    t.Version = NodeText(doc, doc.Child(response, "version"));
    // A reply without a response or without a url is not taken for FogBugz.
    if (response == TXmlDocument::None || url.empty()) {
        http.SetServiceError(u"The server does not answer as FogBugz does");
        return false;
    }
    // A server stating a minversion of 9 or more is refused.
    if (ParseIntA(false, minVersion, static_cast<int>(minVersion.size())) >= 9) {
        http.SetServiceError(u"The FogBugz server needs a newer client (minversion " + Utf8ToWide(minVersion) + u")");
        return false;
    }
    // The url without its last character, after a '/', becomes the script path; "api.asp?" gives
    // "/api.asp", and Command adds "?cmd=" itself.
    t.ScriptPath.assign(1, '/').append(url, 0, url.size() - 1);
    t.ServerOk = true;
    return true;
}

bool ReadLists(TWinHttp& http) {
    auto& t = http.Tracker();
    WideString token;
    // ReadLists logs on by itself and logs off at the end, even after a failure, so the caller
    // must log on again to file the case.
    if (!Logon(http, token)) return false;
    SetTrackerProgress(http, 222);
    TXmlDocument doc;
    int response = 0;
    // Each later command runs only while ok holds, and every step that succeeds moves the progress
    // on.
    bool ok = Command(http, "listProjects", {{"fWrite", u"1"}, {"token", token}}, doc, response);
    if (ok) {
        ReadList(doc, response, "<project>", "sProject", {}, t.Projects);
        SetTrackerProgress(http, 333);
    }
    if (ok && !t.Projects.empty()) {
        ok = Command(http, "listAreas", {{"fWrite", u"1"}, {"token", token}}, doc, response);
        if (ok) {
            ReadList(doc, response, "<area>", "sArea", "sProject", t.Areas);
            SetTrackerProgress(http, 444);
            ok = Command(http, "listCategories", {{"token", token}}, doc, response);
        }
        if (ok) {
            ReadList(doc, response, "<category>", "sCategory", {}, t.Categories);
            SetTrackerProgress(http, 555);
            ok = Command(http, "listPriorities", {{"token", token}}, doc, response);
        }
        if (ok) {
            ReadList(doc, response, "<priority>", "sPriority", {}, t.Priorities);
            SetTrackerProgress(http, 666);
            ok = Command(http, "listPeople", {{"token", token}}, doc, response);
        }
        if (ok) {
            ReadList(doc, response, "<person>", "sFullName", {}, t.Users);
            SetTrackerProgress(http, 777);
        }
    } else if (ok) {
        http.SetServiceError(u"FogBugz offers no project to file the case in");
        ok = false;
    }
    Logoff(http, token);
    SetTrackerProgress(http, 888);
    return ok;
}

WideString NameOf(const TTrackerList& list, TTrackerMatch match) {
    return match.Index < 0 ? WideString() : list[static_cast<std::size_t>(match.Index)].Name;
}

} // namespace

bool SubmitToFogBugz(TWinHttp& http, const TTrackerReport& report) {
    if (!CheckServer(http)) return false;
    SetTrackerProgress(http, 111);
    if (!ReadLists(http)) return false;

    TUploadFiles opened;
    if (!OpenUploadFiles(http, report.Attachments, report.Texts, opened)) return false;
    WideString token;
    // A second logon is needed because ReadLists logged off.
    if (!Logon(http, token)) return false;

    const auto& t = http.Tracker();
    // ReadLists ensured at least one project, so this is the matching project, else the first.
    const WideString project = NameOf(t.Projects, MatchTrackerName(t.Projects, report.Project));
    // The area is searched among the project's areas: the report's area, then "not spam", then the
    // project's first area. When the project has none, the name is empty.
    TTrackerMatch area = MatchTrackerName(t.Areas, report.Area, &project);
    if (!area.Found) area = MatchTrackerName(t.Areas, u"not spam", &project);
    const WideString person = NameOf(t.Users, MatchTrackerName(t.Users, report.AssignTo));
    const WideString category = NameOf(t.Categories, MatchTrackerName(t.Categories, u"bug"));

    // The files are copied so that their field names can be set to File1, File2 and so on, with
    // nFileCount giving their count.
    std::vector<TUploadFile> files = opened.Files;
    for (std::size_t i = 0; i < files.size(); ++i) files[i].FieldName = u"File" + Utf8ToWide(std::to_string(i + 1));
    const TFieldList fields = {
        {u"cmd", u"new"},
        {u"token", token},
        {u"sTitle", report.Title},
        {u"sEvent", report.Description},
        {u"sProject", project},
        {u"sArea", NameOf(t.Areas, area)},
        {u"sCategory", category},
        {u"sPersonAssignedTo", person},
        {u"sVersion", report.Version},
        {u"sComputer", report.ComputerName},
        {u"sCustomerEmail", report.Sender},
        {u"ixMailbox", report.Sender},
        {u"sScoutDescription", report.CallStack},
        {u"nFileCount", Utf8ToWide(std::to_string(files.size()))},
    };
    http.Progress().NextPhase();
    TMultipartOptions how;
    how.TrackerStyle = true;
    AnsiString reply;
    bool ok = http.UploadMultipart(http.BasePath() + t.ScriptPath, WideString(), fields, files, how, reply);
    // An upload counts as filed only when the reply text holds a case element. Otherwise the raw
    // body's error text is used, or a fixed text.
    if (ok && reply.find("<case ixBug=") == std::string::npos) {
        TXmlDocument doc;
        int error = TXmlDocument::None;
        if (doc.Parse(http.RawBody())) error = doc.Find(TXmlDocument::Root, "<error");
        http.SetServiceError(error != TXmlDocument::None && !doc.InnerText(error).empty()
                                 ? NodeText(doc, error)
                                 : WideString(u"FogBugz did not file the case"));
        ok = false;
    }
    // The session is logged off whether or not filing succeeded; Logoff keeps any earlier error.
    Logoff(http, token);
    return ok;
}

} // namespace txdv::vel
