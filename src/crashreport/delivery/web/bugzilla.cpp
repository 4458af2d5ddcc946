// Bugzilla through XML-RPC at /xmlrpc.cgi: every call one struct of members, the login first.
#include <initializer_list>
#include <string>
#include <vector>

#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/delivery/web/http_mime.h"
#include "crashreport/delivery/web/tracker_common.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

constexpr char kScript[] = "/xmlrpc.cgi";

// escapedValue goes in as it stands, so callers must have XML-escaped it already; type names the
// XML-RPC scalar tag, such as "string".
std::string Member(std::string_view name, std::string_view type, const std::string& escapedValue) {
    return "<member><name>" + std::string(name) + "</name><value><" + std::string(type) + ">" + escapedValue + "</" +
           std::string(type) + "></value></member>";
}

std::string StringMember(std::string_view name, const WideString& value) {
    return Member(name, "string", XmlEscapeW(value));
}

// For ids {"3","7"} the array holds <value><int>3</int></value><value><int>7</int></value>; an
// empty list gives an empty <data>.
std::string IntArrayMember(std::string_view name, const std::vector<std::string>& ids) {
    std::string values;
    for (const auto& id : ids) values += "<value><int>" + XmlEscape(id) + "</int></value>";
    return "<member><name>" + std::string(name) + "</name><value><array><data>" + values +
           "</data></array></value></member>";
}

// The call is split in two so that PostXml can send a file's content between Prefix and Suffix;
// Bug.add_attachment uses this to put the file inside <base64>.
struct TCall {
    std::string Prefix;
    std::string Suffix;
};

// The login members come first in the struct, before the call's own members; members must be
// complete, escaped members.
TCall MakeCall(TWinHttp& http, std::string_view method, bool login, const std::string& members) {
    TCall call;
    call.Prefix = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>" + std::string(method) +
                  "</methodName><params><param><value><struct>";
    if (login) {
        call.Prefix += StringMember("Bugzilla_login", http.Settings().BugTrackerUser);
        call.Prefix += StringMember("Bugzilla_password", http.Settings().BugTrackerPassword);
    }
    call.Prefix += members;
    call.Suffix = "</struct></value></param></params></methodCall>";
    return call;
}

// Runs a call; result is the reply's <value>.
bool Call(TWinHttp& http, const TCall& call, const TUploadFile* file, TXmlDocument& doc, int& result) {
    // PostXml sends prefix, file (when given) and suffix as one body and parses the reply into
    // doc.
    if (!PostXml(http, http.BasePath() + kScript, call.Prefix, file, call.Suffix, doc)) return false;
    // A fault reply is checked first, since it carries no params. Its faultString becomes the
    // service error, or a fixed text when it is empty.
    const int fault = doc.Find(TXmlDocument::Root, "<methodResponse>|<fault>");
    if (fault != TXmlDocument::None) {
        WideString text = Utf8ToWide(RpcScalar(doc, RpcMember(doc, doc.Child(fault, "value"), "faultString")));
        http.SetServiceError(text.empty() ? WideString(u"Bugzilla reported a fault") : text);
        return false;
    }
    // result is the node of the reply's <value>, which callers walk with RpcMember and RpcArray.
    result = doc.Find(TXmlDocument::Root, "<methodResponse>|<params>|<value>");
    if (result == TXmlDocument::None) {
        http.SetServiceError(u"The Bugzilla reply holds no value");
        return false;
    }
    return true;
}

bool Call(TWinHttp& http, std::string_view method, bool login, const std::string& members, TXmlDocument& doc,
          int& result) {
    return Call(http, MakeCall(http, method, login, members), nullptr, doc, result);
}

// The names of an array of structs, each with its project.
void ReadNames(const TXmlDocument& doc, int arrayValue, const WideString& project, TTrackerList& list) {
    // Entries are appended without clearing, so the components and versions of all products gather
    // in one list, each tagged with its product.
    for (int v : RpcArray(doc, arrayValue)) {
        TTrackerItem item;
        item.Name = Utf8ToWide(RpcScalar(doc, RpcMember(doc, v, "name")));
        item.Project = project;
        list.push_back(std::move(item));
    }
}

// The value names of the first field of Bug.fields called one of names.
void ReadFieldValues(const TXmlDocument& doc, const std::vector<int>& fields,
                     std::initializer_list<std::string_view> names, TTrackerList& list) {
    // The names are tried in the order given, and the first field found ends the search. When no
    // field matches, the list stays empty and the member is later left out.
    list.clear();
    for (std::string_view name : names) {
        for (int f : fields) {
            if (RpcScalar(doc, RpcMember(doc, f, "name")) != name) continue;
            ReadNames(doc, RpcMember(doc, f, "values"), WideString(), list);
            return;
        }
    }
}

bool ReadLists(TWinHttp& http) {
    auto& t = http.Tracker();
    TXmlDocument doc;
    int result = 0;
    // The login members are sent, so only products this user may file in are listed; the ids are
    // kept as text and sent back as ints below.
    if (!Call(http, "Product.get_enterable_products", true, {}, doc, result)) return false;
    std::vector<std::string> ids;
    for (int v : RpcArray(doc, RpcMember(doc, result, "ids"))) ids.push_back(RpcScalar(doc, v));
    SetTrackerProgress(http, 500);
    if (ids.empty()) {
        http.SetServiceError(u"Bugzilla offers no product to file the bug in");
        return false;
    }
    // doc and result are reused; each Call replaces them with the new reply.
    if (!Call(http, "Product.get", true, IntArrayMember("ids", ids), doc, result)) return false;
    for (int p : RpcArray(doc, RpcMember(doc, result, "products"))) {
        TTrackerItem product;
        product.Name = Utf8ToWide(RpcScalar(doc, RpcMember(doc, p, "name")));
        product.Id = Utf8ToWide(RpcScalar(doc, RpcMember(doc, p, "id")));
        // Each component and version is tagged with its product's name so that Matched can
        // restrict the search to the chosen product.
        ReadNames(doc, RpcMember(doc, p, "components"), product.Name, t.Areas);
        ReadNames(doc, RpcMember(doc, p, "versions"), product.Name, t.Versions);
        t.Projects.push_back(std::move(product));
    }
    SetTrackerProgress(http, 667);
    if (t.Projects.empty()) {
        http.SetServiceError(u"Bugzilla offers no product to file the bug in");
        return false;
    }
    if (!Call(http, "Bug.fields", true, {}, doc, result)) return false;
    const std::vector<int> fields = RpcArray(doc, RpcMember(doc, result, "fields"));
    ReadFieldValues(doc, fields, {"priority"}, t.Priorities);
    // Two field names are tried for severity and platform, the first one found winning.
    ReadFieldValues(doc, fields, {"bug_severity", "severity"}, t.Severities);
    ReadFieldValues(doc, fields, {"op_sys"}, t.OperatingSystems);
    ReadFieldValues(doc, fields, {"rep_platform", "platform"}, t.Platforms);
    SetTrackerProgress(http, 833);
    return true;
}

// The matched name; empty when the list (or the product's part of it) is empty, and the member is
// left out then.
std::string Matched(const TTrackerList& list, const WideString& wanted, const WideString* project = nullptr) {
    const TTrackerMatch m = MatchTrackerName(list, wanted, project);
    return m.Index < 0 ? std::string() : WideToUtf8(list[static_cast<std::size_t>(m.Index)].Name);
}

std::string OptionalStringMember(std::string_view name, const std::string& utf8) {
    return utf8.empty() ? std::string() : Member(name, "string", XmlEscape(utf8));
}

} // namespace

bool SubmitToBugzilla(TWinHttp& http, const TTrackerReport& report) {
    auto& t = http.Tracker();
    // The tracker state is reset first because ReadNames appends, and lists from an earlier
    // submission would otherwise remain.
    t = TTrackerState();
    TXmlDocument doc;
    int result = 0;
    // A first call without login shows the server answers XML-RPC at all, before the user's login
    // is tried.
    if (!Call(http, "Bugzilla.version", false, {}, doc, result)) return false;
    t.Version = Utf8ToWide(RpcScalar(doc, RpcMember(doc, result, "version")));
    t.ServerOk = true;
    SetTrackerProgress(http, 167);
    // The login is checked only when a user is set; without one, LogonOk stays false and later
    // calls still send the login members with an empty user.
    if (!http.Settings().BugTrackerUser.empty()) {
        if (!Call(http, "Bugzilla.version", true, {}, doc, result)) return false;
        t.LogonOk = true;
    }
    SetTrackerProgress(http, 333);
    if (!ReadLists(http)) return false;

    TUploadFiles opened;
    // The files are opened before Bug.create, so a file that cannot be opened stops the submission
    // before any bug exists.
    if (!OpenUploadFiles(http, report.Attachments, report.Texts, opened)) return false;
    // ReadLists refused an empty product list, so Index is at least 0 here: the matching product,
    // else the first one.
    const TTrackerMatch product = MatchTrackerName(t.Projects, report.Project);
    const WideString productName = t.Projects[static_cast<std::size_t>(product.Index)].Name;
    std::string os;
    if (!t.OperatingSystems.empty()) {
        // The report's system is matched first, then "other". Failing both, the first entry is
        // taken, since the list is not empty.
        TTrackerMatch m = MatchTrackerName(t.OperatingSystems, TrackerOsText(report.OperatingSystem));
        if (!m.Found) m = MatchTrackerName(t.OperatingSystems, u"other");
        os = WideToUtf8(t.OperatingSystems[static_cast<std::size_t>(m.Index)].Name);
    }
    std::string members = StringMember("product", productName);
    // Component and version are searched among the chosen product's entries only; when that
    // product has none, the member is left out.
    members += OptionalStringMember("component", Matched(t.Areas, report.Area, &productName));
    members += StringMember("summary", report.Title);
    members += OptionalStringMember("version", Matched(t.Versions, report.Version, &productName));
    members += StringMember("description", report.Description);
    members += OptionalStringMember("op_sys", os);
    // An empty alias is left out.
    members += OptionalStringMember("alias", WideToUtf8(BugzillaAlias(report.CallStack, report.ComputerName)));
    // Fixed defaults are matched ignoring case; when absent, the list's first entry is used
    // instead, and an empty list leaves the member out.
    members += OptionalStringMember("priority", Matched(t.Priorities, u"P2"));
    members += OptionalStringMember("severity", Matched(t.Severities, u"normal"));
    members += OptionalStringMember("platform", Matched(t.Platforms, u"PC"));
    members += OptionalStringMember("assigned_to", WideToUtf8(report.AssignTo));
    if (!Call(http, "Bug.create", true, members, doc, result)) return false;
    // The bug id is kept as text and sent back as the single int in each attachment's ids.
    const std::string id = RpcScalar(doc, RpcMember(doc, result, "id"));
    if (id.empty()) {
        http.SetServiceError(u"Bugzilla gave no id for the new bug");
        return false;
    }
    // The progress moves one phase after the bug is filed and one more after each attachment.
    http.Progress().NextPhase();
    for (const auto& file : opened.Files) {
        std::string head = "<member><name>exclude_fields</name><value><array><data></data></array></value></member>";
        head += IntArrayMember("ids", {id});
        head += StringMember("file_name", file.FileName);
        head += StringMember("summary", file.FileName);
        head += Member("content_type", "string", XmlEscape(MimeTypeForFile(file.FileName)));
        // The data member is left open here; the Suffix below closes it after the file's content.
        head += "<member><name>data</name><value><base64>";
        TCall call = MakeCall(http, "Bug.add_attachment", true, head);
        call.Suffix = "</base64></value></member>" + call.Suffix;
        if (!Call(http, call, &file, doc, result)) return false;
        http.Progress().NextPhase();
    }
    return true;
}

} // namespace txdv::vel
