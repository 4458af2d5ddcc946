/*
 * Helpers the tracker clients share: an XML POST that streams an optional file as base64 between
 * two fixed parts and parses the reply, readers for XML-RPC and SOAP value shapes in a parsed
 * TXmlDocument, and shaping of text for tracker fields. The SOAP readers resolve href references
 * one step through SoapResolve before reading. MatchTrackerName supplies the fallback choice used
 * for projects, categories and enumerations.
 */
#include "crashreport/delivery/web/tracker_common.h"

#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

bool ParseReply(TWinHttp& http, TXmlDocument& doc) {
    if (doc.Parse(http.RawBody())) return true;
    http.SetServiceError(Utf8ToWide(doc.Error()));
    return false;
}

bool PostXml(TWinHttp& http, const AnsiString& path, const std::string& prefix, const TUploadFile* file,
             const std::string& suffix, TXmlDocument& doc) {
    // The declared length is computed once, before any attempt, and covers the base64 form of the
    // file plus the suffix.
    const std::uint64_t fileLength = file ? StreamedLength(file->Size, true) : 0;
    AnsiString text;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!http.BeginRequest(path, "POST") || !http.AddRequestHeader("Content-Type: text/xml")) return false;
        if (!http.SendRequestBody(prefix, fileLength + suffix.size())) return false;
        if (file && !http.StreamFile(*file, true)) return false;
        if (!http.WriteBodyData(suffix)) return false;
        // A reply that arrives but does not parse still fails, with the parser's message as the
        // error.
        if (http.ReadResponse(text)) return ParseReply(http, doc);
        if (!http.RetryRequested()) return false;
    }
    return false;
}

WideString NodeText(const TXmlDocument& doc, int node) { return Utf8ToWide(doc.InnerText(node)); }

int RpcMember(const TXmlDocument& doc, int node, std::string_view name) {
    // A <value> is first stepped down to its <struct>, so both shapes are accepted.
    if (doc.LocalName(node) == "value") node = doc.Child(node, "struct");
    if (node == TXmlDocument::None) return TXmlDocument::None;
    for (int m = doc.FirstChild(node); m != TXmlDocument::None; m = doc.NextSibling(m)) {
        if (doc.LocalName(m) != "member") continue;
        const int n = doc.Child(m, "name");
        // The first member with that name wins.
        if (n != TXmlDocument::None && doc.InnerText(n) == name) return doc.Child(m, "value");
    }
    return TXmlDocument::None;
}

std::string RpcScalar(const TXmlDocument& doc, int value) {
    if (value == TXmlDocument::None) return {};
    const int typed = doc.FirstChild(value);
    // A typed value such as <value><int>3</int></value> gives the text of its first child; an
    // untyped <value>3</value> gives its own text.
    return typed == TXmlDocument::None ? doc.OwnText(value) : doc.InnerText(typed);
}

std::vector<int> RpcArray(const TXmlDocument& doc, int value) {
    std::vector<int> out;
    // The path is value, then array, then data; only the <value> children of data are returned.
    const int data = doc.Child(doc.Child(value, "array"), "data");
    for (int v = doc.FirstChild(data); v != TXmlDocument::None; v = doc.NextSibling(v)) {
        if (doc.LocalName(v) == "value") out.push_back(v);
    }
    return out;
}

int SoapResolve(const TXmlDocument& doc, int node) {
    // One step only: a multi-reference value is never itself a reference.
    const std::string_view href = doc.Attribute(node, "href");
    // Only an href of the form "#id" with a non-empty id is followed; any other href, or a bare
    // "#", leaves the node as it is.
    if (href.size() > 1 && href.front() == '#') return doc.FindById(href.substr(1));
    return node;
}

std::vector<int> SoapItems(const TXmlDocument& doc, int array) {
    std::vector<int> out;
    array = SoapResolve(doc, array);
    for (int c = doc.FirstChild(array); c != TXmlDocument::None; c = doc.NextSibling(c)) {
        const int item = SoapResolve(doc, c);
        // Children whose reference resolves to nothing are dropped.
        if (item != TXmlDocument::None) out.push_back(item);
    }
    return out;
}

std::string SoapText(const TXmlDocument& doc, int node) {
    node = SoapResolve(doc, node);
    // A reference may name any element: a structure is no text (its text could be the whole reply).
    return doc.FirstChild(node) == TXmlDocument::None ? doc.OwnText(node) : std::string();
}

std::string SoapField(const TXmlDocument& doc, int node, std::string_view name) {
    const int child = doc.Child(SoapResolve(doc, node), name);
    return child == TXmlDocument::None ? std::string() : SoapText(doc, child);
}

WideString TrackerOsText(const WideString& reportValue) {
    if (!reportValue.empty()) return reportValue;
    TOS os;
    GetOsText(os);
    return os.Description + u" build " + UIntToStrPadW(os.BuildNumber, 0, u' ');
}

void SetTrackerProgress(TWinHttp& http, int perMille) { http.Progress().SetProgress(perMille); }

// Returns the first exact name match; failing that, the first entry that passes the project filter
// with Found false, or -1 when none passes. Example: with A(p1), B(p2), C(p2) and project p2,
// wanted C gives 2 and found, while wanted X gives 1 and not found.
TTrackerMatch MatchTrackerName(const TTrackerList& list, const WideString& wanted, const WideString* project) {
    TTrackerMatch match;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (project && !EqualTextW(list[i].Project, *project)) continue;
        if (match.Index < 0) match.Index = static_cast<int>(i);
        if (EqualTextW(list[i].Name, wanted)) return {static_cast<int>(i), true};
    }
    return match;
}

WideString BugzillaAlias(const WideString& callStack, const WideString& computerName) {
    const std::size_t first = callStack.find(u'$');
    // The alias is the 8 hex digits right after the second '$', with longer runs cut to 8.
    // Example: u"f$g$0040AB12+x" gives u"0040AB12"; fewer than 8 hex digits, eight zeros or fewer
    // than two '$' give the computer name.
    const std::size_t second = first == WideString::npos ? WideString::npos : callStack.find(u'$', first + 1);
    if (second == WideString::npos) return computerName;
    WideString value;
    for (std::size_t i = second + 1; i < callStack.size() && value.size() < 8; ++i) {
        const char16_t c = callStack[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) break;
        value += c;
    }
    if (value.size() != 8 || value == u"00000000") return computerName;
    return value;
}

WideString MantisOsText(const WideString& os) {
    WideString text = os;
    // Everything from "build" on is cut, together with the one character before it, so u"System X
    // build 123" becomes u"System X". After that at most 31 UTF-16 units are kept.
    const std::size_t build = text.find(u"build");
    if (build != WideString::npos) text.resize(build == 0 ? 0 : build - 1);
    if (text.size() > 31) {
        // Never half a surrogate pair.
        std::size_t cut = 31;
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text.resize(cut);
    }
    return text;
}

AnsiString FogBugzEncode(const WideString& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    AnsiString out;
    // Each UTF-8 byte other than an ASCII letter or digit becomes %XX in upper-case hex: a space
    // gives %20, and é gives %C3%A9.
    for (unsigned char c : WideToUtf8(value)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace txdv::vel
