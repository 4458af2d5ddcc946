// Mantis through SOAP at /api/soap/mantisconnect.php (MantisConnect, rpc/encoded).
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/delivery/web/http_mime.h"
#include "crashreport/delivery/web/tracker_common.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// Files a crash report as a Mantis issue through SOAP calls to the MantisConnect script. MakeCall
// wraps a method's parameters, with the tracker credentials when asked, in an envelope split in
// two around an optional streamed file. Call posts it through PostXml and returns the reply's
// resolved <return> node, or turns a fault's text into the client's error. SubmitToMantis resets
// the tracker state and runs ReadLists, which fills that state from the server's version, its
// projects, its access levels and the chosen project's categories, versions and users. It then
// builds the issue with multi-referenced project, handler, priority and severity, adds it, and
// uploads each opened attachment in a call of its own.
constexpr char kScript[] = "/api/soap/mantisconnect.php";
// The prefixes the body uses are declared on the envelope, so the body is namespace-well-formed.
constexpr char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>";

// Only the value is escaped; name and type go in raw, so callers pass fixed element and type names
// with an already escaped value.
std::string Element(std::string_view name, std::string_view type, const std::string& escapedValue) {
    std::string out;
    out.append(1, '<').append(name).append(" xsi:type=\"").append(type).append("\">");
    out.append(escapedValue).append("</").append(name).append(1, '>');
    return out;
}

std::string StringElement(std::string_view name, const WideString& value) {
    return Element(name, "xsd:string", XmlEscapeW(value));
}

// A SOAP request split in two so that a file can be streamed between Prefix and Suffix; for a call
// without a file, the two halves are simply sent back to back.
struct TCall {
    std::string Prefix;
    std::string Suffix;
};

TCall MakeCall(TWinHttp& http, std::string_view method, bool login, const std::string& params) {
    TCall call;
    // The method element opens here and closes in Suffix; with login, the username and password
    // come first, ahead of the method's own params.
    call.Prefix = std::string(kEnvelopeHead) + "<ns1:" + std::string(method) + " xmlns:ns1=\"ns1\">";
    if (login) {
        call.Prefix += StringElement("username", http.Settings().BugTrackerUser);
        call.Prefix += StringElement("password", http.Settings().BugTrackerPassword);
    }
    call.Prefix += params;
    call.Suffix = "</ns1:" + std::string(method) + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return call;
}

// Runs a call; result is the reply's <return> element (resolved).
bool Call(TWinHttp& http, const TCall& call, const TUploadFile* file, TXmlDocument& doc, int& result) {
    // PostXml fails on a non-success status, but a 500 reply may still carry a parseable SOAP
    // fault, so that body is parsed here before giving up.
    const bool replied = PostXml(http, http.BasePath() + kScript, call.Prefix, file, call.Suffix, doc);
    // SOAP sends its faults with status 500: the fault's own text says more than the status.
    if (!replied && !(http.StatusCode() == 500 && doc.Parse(http.RawBody()))) return false;
    // A fault is looked for even after a good reply; an empty faultstring still fails, with a
    // generic text.
    const int fault = doc.Find(TXmlDocument::Root, "<faultstring");
    if (fault != TXmlDocument::None) {
        const WideString text = NodeText(doc, fault);
        http.SetServiceError(text.empty() ? WideString(u"Mantis reported a fault") : text);
        return false;
    }
    // A 500 reply that parsed but holds no fault still fails, keeping the error PostXml set.
    if (!replied) return false;
    // The <return> element may itself be an href to a multi-referenced value, so it is resolved
    // one step.
    result = SoapResolve(doc, doc.Find(TXmlDocument::Root, "<return"));
    if (result == TXmlDocument::None) {
        http.SetServiceError(u"The Mantis reply holds no return value");
        return false;
    }
    return true;
}

bool Call(TWinHttp& http, std::string_view method, bool login, const std::string& params, TXmlDocument& doc,
          int& result) {
    return Call(http, MakeCall(http, method, login, params), nullptr, doc, result);
}

// Object references and accounts: id and name of each item.
void ReadRefs(const TXmlDocument& doc, int array, const WideString& project, TTrackerList& list) {
    for (int item : SoapItems(doc, array)) {
        // Each entry is name, id and project; an item that lacks a field gets an empty string
        // there.
        list.push_back({Utf8ToWide(SoapField(doc, item, "name")), Utf8ToWide(SoapField(doc, item, "id")), project});
    }
}

// Subprojects nest no deeper than this.
constexpr int kMaxProjectDepth = 32;

// Projects and, below each, its subprojects. References may point anywhere in the reply, so the
// document's own depth limit does not bound this walk: a reference back into the walk's path
// (a list holding itself) or a tree deeper than kMaxProjectDepth fails it, and a list or project
// reached a second time, or a project id met before, is listed once (one shared list of
// subprojects under every project must not multiply the projects, nor the calls made for each).
class TProjectWalk {
public:
    TProjectWalk(const TXmlDocument& doc, TTrackerList& list) : Doc(doc), List(list) {}

    // The top list is depth 0, so 32 levels of subprojects below it pass and a 33rd fails.
    // Example: a <subprojects> that refers back to the array holding its own project finds that
    // array on Path and fails, while the same array reached from two unrelated projects is found
    // in Done and skipped the second time.
    bool Walk(int reference, int depth) {
        if (depth > kMaxProjectDepth) return Fail(u"The Mantis reply nests its projects too deep");
        const int array = SoapResolve(Doc, reference);
        // An href that leads to no element counts as an empty list, not as a failure.
        if (array == TXmlDocument::None) return true;
        if (OnPath(array)) return Fail(u"The Mantis reply refers to itself");
        if (!Done.insert(array).second) return true;
        Path.push_back(array);
        for (int item : SoapItems(Doc, array)) {
            if (OnPath(item)) return Fail(u"The Mantis reply refers to itself");
            if (!Done.insert(item).second) continue;
            const std::string id = SoapField(Doc, item, "id");
            // Projects without an id are never merged by id, only by node.
            if (!id.empty() && !Ids.insert(id).second) continue;
            List.push_back({Utf8ToWide(SoapField(Doc, item, "name")), Utf8ToWide(id), {}});
            const int sub = Doc.Child(item, "subprojects");
            if (sub == TXmlDocument::None) continue;
            // The item stays on Path while its subprojects are walked, so a subproject list that
            // names its own parent item is caught as a cycle.
            Path.push_back(item);
            // On failure Path is left unpopped, since the walk is abandoned with its error.
            if (!Walk(sub, depth + 1)) return false;
            Path.pop_back();
        }
        Path.pop_back();
        return true;
    }
    const WideString& Error() const { return Err; }

private:
    bool OnPath(int node) const { return std::find(Path.begin(), Path.end(), node) != Path.end(); }
    bool Fail(const WideString& text) {
        Err = text;
        return false;
    }

    const TXmlDocument& Doc;
    TTrackerList& List;
    std::vector<int> Path;  // the lists and items being walked
    // Every array and item already visited, whether on the current path or not.
    std::unordered_set<int> Done;
    // Project ids already listed, across the whole tree.
    std::unordered_set<std::string> Ids;
    WideString Err;
};

std::string ProjectParam(const WideString& id) { return Element("project_id", "xsd:integer", XmlEscapeW(id)); }

// The tracker's lists; categories, versions and users only of the project the issue goes to
// (projectIndex, in the project list): a server may list thousands of projects, and three calls
// for each, every one carrying the password, would only fetch lists nothing uses.
bool ReadLists(TWinHttp& http, const WideString& wantedProject, std::size_t& projectIndex) {
    auto& t = http.Tracker();
    TXmlDocument doc;
    int result = 0;
    // The version call carries no credentials; ServerOk records that the server answered before
    // logon is tried. The node in result belongs to the reply now in doc, so each list is read
    // before the next Call reuses doc.
    if (!Call(http, "mc_version", false, {}, doc, result)) return false;
    t.Version = NodeText(doc, result);
    t.ServerOk = true;
    // Progress is counted in thousandths of the current phase.
    SetTrackerProgress(http, 50);
    if (!Call(http, "mc_projects_get_user_accessible", true, {}, doc, result)) return false;
    TProjectWalk walk(doc, t.Projects);
    if (!walk.Walk(result, 0)) {
        http.SetServiceError(walk.Error());
        return false;
    }
    // LogonOk is set only after the credentialed project call has succeeded and its tree has been
    // walked.
    t.LogonOk = true;
    SetTrackerProgress(http, 100);
    if (t.Projects.empty()) {
        http.SetServiceError(u"Mantis offers no project to file the issue in");
        return false;
    }
    if (!Call(http, "mc_enum_access_levels", true, {}, doc, result)) return false;
    TTrackerList levels;
    ReadRefs(doc, result, {}, levels);
    const TTrackerMatch developer = MatchTrackerName(levels, u"developer");
    // MatchTrackerName falls back to the first level when none is named developer, so the fixed
    // value is used only when the server lists no levels at all. The result goes in as the access
    // parameter of the users call.
    const WideString access = developer.Index < 0 ? WideString(u"55") : levels[static_cast<std::size_t>(developer.Index)].Id;
    SetTrackerProgress(http, 150);
    // Projects is not empty here and no project filter is given, so the match is at least the
    // first project and the cast never sees -1; a wanted name that is not found picks the first
    // project.
    projectIndex = static_cast<std::size_t>(MatchTrackerName(t.Projects, wantedProject).Index);
    const TTrackerItem project = t.Projects[projectIndex];
    if (!Call(http, "mc_project_get_categories", true, ProjectParam(project.Id), doc, result)) return false;
    // Categories are plain strings: each becomes a name with no id, tagged with the project's name
    // like the versions and users, so later matches can filter on it.
    for (int item : SoapItems(doc, result)) t.Categories.push_back({Utf8ToWide(SoapText(doc, item)), {}, project.Name});
    SetTrackerProgress(http, 383);
    if (!Call(http, "mc_project_get_versions", true, ProjectParam(project.Id), doc, result)) return false;
    ReadRefs(doc, result, project.Name, t.Versions);
    SetTrackerProgress(http, 616);
    if (!Call(http, "mc_project_get_users", true,
              ProjectParam(project.Id) + Element("access", "xsd:integer", XmlEscapeW(access)), doc, result))
        return false;
    ReadRefs(doc, result, project.Name, t.Users);
    SetTrackerProgress(http, 850);
    if (!Call(http, "mc_enum_priorities", true, {}, doc, result)) return false;
    ReadRefs(doc, result, {}, t.Priorities);
    SetTrackerProgress(http, 900);
    if (!Call(http, "mc_enum_severities", true, {}, doc, result)) return false;
    ReadRefs(doc, result, {}, t.Severities);
    SetTrackerProgress(http, 950);
    return true;
}

// Writes the target of an href: an element carrying id="N" that holds only the object's id.
// Example: Reference("project", 2, "ObjectRef", u"7") gives <ns2:project id="2"
// xsi:type="ns2:ObjectRef" xmlns:ns2="ns2"><id xsi:type="xsd:long">7</id></ns2:project>.
std::string Reference(std::string_view element, int id, std::string_view type, const WideString& value) {
    return "<ns2:" + std::string(element) + " id=\"" + std::to_string(id) + "\" xsi:type=\"ns2:" + std::string(type) +
           "\" xmlns:ns2=\"ns2\">" + Element("id", "xsd:long", XmlEscapeW(value)) + "</ns2:" + std::string(element) +
           ">";
}

// The id of the matched entry, empty when the list is empty.
WideString IdOf(const TTrackerList& list, const WideString& wanted) {
    // MatchTrackerName falls back to the first entry, so a list without the wanted name still
    // yields its first id.
    const TTrackerMatch m = MatchTrackerName(list, wanted);
    return m.Index < 0 ? WideString() : list[static_cast<std::size_t>(m.Index)].Id;
}

} // namespace

bool SubmitToMantis(TWinHttp& http, const TTrackerReport& report) {
    auto& t = http.Tracker();
    // The tracker state is cleared so that lists from an earlier submit on the same client do not
    // mix in.
    t = TTrackerState();
    std::size_t projectIndex = 0;
    if (!ReadLists(http, report.Project, projectIndex)) return false;

    TUploadFiles opened;
    // Attachments are opened before the issue exists, so a list that cannot be opened fails
    // without creating an issue.
    if (!OpenUploadFiles(http, report.Attachments, report.Texts, opened)) return false;
    const TTrackerItem& project = t.Projects[projectIndex];
    // Each match is limited to the chosen project. The category falls back to the project's first
    // category, while the version and handler are used only on an exact name match.
    const TTrackerMatch category = MatchTrackerName(t.Categories, report.Area, &project.Name);
    const TTrackerMatch version = MatchTrackerName(t.Versions, report.Version, &project.Name);
    const TTrackerMatch handler = MatchTrackerName(t.Users, report.AssignTo, &project.Name);
    // An empty id, which comes from an empty list, leaves that field out of the issue.
    const WideString priority = IdOf(t.Priorities, u"normal");
    const WideString severity = IdOf(t.Severities, u"crash");
    const bool withVersion = !report.Version.empty() && version.Found;
    const bool withHandler = !report.AssignTo.empty() && handler.Found;

    // Each href written below, #1 to #5, is matched by an element with that id, written after
    // IssueData under the same condition.
    std::string issue = "<issue href=\"#1\"/><ns2:IssueData id=\"1\" xsi:type=\"ns2:IssueData\" xmlns:ns2=\"ns2\">";
    issue += "<project href=\"#2\"/>";
    if (withVersion) issue += StringElement("version", t.Versions[static_cast<std::size_t>(version.Index)].Name);
    if (withHandler) issue += "<handler href=\"#3\"/>";
    if (!priority.empty()) issue += "<priority href=\"#4\"/>";
    if (!severity.empty()) issue += "<severity href=\"#5\"/>";
    issue += StringElement("summary", report.Title);
    if (category.Index >= 0) issue += StringElement("category", t.Categories[static_cast<std::size_t>(category.Index)].Name);
    // The OS text is the report's value or the system description, cut before "build" and to 31
    // units by MantisOsText.
    issue += StringElement("os", MantisOsText(TrackerOsText(report.OperatingSystem)));
    issue += StringElement("description", report.Description);
    issue += "</ns2:IssueData>";
    issue += Reference("project", 2, "ObjectRef", project.Id);
    if (withHandler) issue += Reference("handler", 3, "AccountData", t.Users[static_cast<std::size_t>(handler.Index)].Id);
    if (!priority.empty()) issue += Reference("priority", 4, "ObjectRef", priority);
    if (!severity.empty()) issue += Reference("severity", 5, "ObjectRef", severity);

    TXmlDocument doc;
    int result = 0;
    if (!Call(http, "mc_issue_add", true, issue, doc, result)) return false;
    const std::string id = doc.InnerText(result);
    // An empty or "0" return counts as no issue created.
    if (id.empty() || id == "0") {
        http.SetServiceError(u"Mantis gave no id for the new issue");
        return false;
    }
    http.Progress().NextPhase();
    // One call per file: params end with an open <content> element, PostXml streams the file in as
    // base64 between Prefix and Suffix, and Suffix is made to close <content> first. The progress
    // moves to the next phase after each file.
    for (const auto& file : opened.Files) {
        std::string params = Element("issue_id", "xsd:long", XmlEscape(id));
        params += StringElement("name", file.FileName);
        params += Element("file_type", "xsd:string", XmlEscape(MimeTypeForFile(file.FileName)));
        params += "<content xsi:type=\"xsd:base64Binary\">";
        TCall call = MakeCall(http, "mc_issue_attachment_add", true, params);
        call.Suffix = "</content>" + call.Suffix;
        if (!Call(http, call, &file, doc, result)) return false;
        http.Progress().NextPhase();
    }
    return true;
}

} // namespace txdv::vel
