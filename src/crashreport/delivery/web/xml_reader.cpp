/*
 * Parses an XML reply into a flat, index-linked tree and answers lookups on it, and escapes and
 * unescapes text for XML. TXmlDocument::Parse copies the reply into Source and runs TXmlParser
 * over it. The parser fills Nodes, with the root at index 0. Each element's name is an offset and
 * length into Source, its text is decoded into the node, and its attributes sit as one contiguous
 * run of Attrs. Document type declarations are refused, and only the five predefined entities and
 * character references are decoded. Depth, element count and size are capped by TXmlLimits. The
 * query methods (Child, FindAll, FindNamed, FindById) walk the First and Next links, and they
 * match a name either in full or by the part after its first colon.
 */
#include "crashreport/delivery/web/xml_reader.h"

#include <algorithm>
#include <cstring>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Any byte of 0x80 or above counts, so names in UTF-8 pass without being decoded. Digits, '-' and
// '.' are allowed only after the first character, through IsNameChar.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Tab, LF and CR are allowed. Other controls, surrogates, 0xFFFE, 0xFFFF and anything above
// 0x10FFFF are rejected. For example, 0x1 gives false and 0xE9 gives true.
bool IsXmlChar(std::uint32_t cp) {
    if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
    if (cp < 0x20) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    return cp <= 0x10FFFF;
}

// The caller must pass an allowed code point. ReadReference checks it with IsXmlChar first.
// Example: 0xE9 is below 0x800, so the result is 0xC0|(0xE9>>6) = 0xC3, followed by
// 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One UTF-8 sequence at s[i]: its code point and length; false for a broken or overlong one.
bool DecodeUtf8At(std::string_view s, std::size_t i, std::uint32_t& cp, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
        return true;
    }
    // min is the lowest code point the sequence length may carry, so overlong forms fail. For
    // example, C0 80 decodes to 0, which is below 0x80.
    std::uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        len = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        len = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        len = 4;
        min = 0x10000;
    } else {
        return false;
    }
    // A sequence cut off by the end of the string fails before any byte past the end is read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Only A to Z are folded. Bytes of 0x80 and above must match exactly.
bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Outer whitespace is trimmed first, then one '<' and one '>'. " <bug> " becomes "bug", but "< bug
// >" becomes " bug " with its inner spaces kept.
std::string_view StepName(std::string_view step) {
    while (!step.empty() && IsSpace(step.front())) step.remove_prefix(1);
    while (!step.empty() && IsSpace(step.back())) step.remove_suffix(1);
    if (!step.empty() && step.front() == '<') step.remove_prefix(1);
    if (!step.empty() && step.back() == '>') step.remove_suffix(1);
    return step;
}

} // namespace

// Holds a cursor Pos into S, a view of Doc.Source. Node names can stay offsets because Source does
// not change while the parse runs.
class TXmlParser {
public:
    TXmlParser(TXmlDocument& doc, const TXmlLimits& limits) : Doc(doc), Limits(limits), S(doc.Source) {}

    // current is the innermost open element and depth counts the open elements. sawElement makes
    // the document element unique: once the first element has closed and current is back at the
    // root, any further start tag fails.
    bool Run() {
        Doc.Nodes.emplace_back();  // the root
        // A fixed three-byte prefix, when present, is skipped before parsing.
        if (S.size() >= 3 && std::memcmp(S.data(), "\xEF\xBB\xBF", 3) == 0) Pos = 3;
        int current = TXmlDocument::Root;
        int depth = 0;
        bool sawElement = false;
        while (Pos < S.size()) {
            const char c = S[Pos];
            if (c != '<') {
                // Outside the document element only whitespace may appear. Processing instructions
                // and comments are skipped at any level.
                if (current == TXmlDocument::Root) {
                    if (!IsSpace(c)) return Fail("text outside the document element");
                    ++Pos;
                    continue;
                }
                // ReadText returns at the next '<' or at the end of input. An element left open at
                // the end is then reported after the loop.
                if (!ReadText(Doc.Nodes[current].Text)) return false;
                continue;
            }
            if (Starts("<?")) {
                if (!SkipPast("?>")) return Fail("unterminated processing instruction");
            } else if (Starts("<!--")) {
                if (!SkipPast("-->")) return Fail("unterminated comment");
            } else if (Starts("<![CDATA[")) {
                // 9 is the length of "<![CDATA[". The section's content is appended raw, with no
                // reference decoding.
                if (current == TXmlDocument::Root) return Fail("CDATA outside the document element");
                const std::size_t start = Pos + 9;
                const std::size_t end = S.find("]]>", start);
                if (end == std::string_view::npos) return Fail("unterminated CDATA section");
                Doc.Nodes[current].Text.append(S.substr(start, end - start));
                Pos = end + 3;
            } else if (Starts("<!")) {
                // Comments and CDATA are tested first, so any other "<!" is a declaration, such as
                // a DOCTYPE. Refusing them means no entity can be defined.
                return Fail("document type declarations are refused");
            } else if (Starts("</")) {
                Pos += 2;
                const std::size_t nameStart = Pos;
                if (!ReadName()) return Fail("bad end tag");
                const std::string_view name = S.substr(nameStart, Pos - nameStart);
                SkipSpace();
                if (Pos >= S.size() || S[Pos] != '>') return Fail("bad end tag");
                ++Pos;
                // The full qualified name must match, so "<a:x>" closed by "</x>" fails.
                if (current == TXmlDocument::Root || Doc.Name(current) != name)
                    return Fail("end tag </" + std::string(name) + "> does not close the open element");
                Close(current);
                current = Doc.Nodes[current].ParentNode;
                --depth;
            } else {
                if (current == TXmlDocument::Root && sawElement) return Fail("a second document element");
                int node = 0;
                bool empty = false;
                if (!ReadStartTag(current, node, empty)) return false;
                sawElement = true;
                // A self-closed element neither becomes current nor counts toward depth. With
                // MaxDepth 2, "<a><b><c>" fails at c, while "<a><b><c/>" passes.
                if (!empty) {
                    if (++depth > Limits.MaxDepth) return Fail("elements nested too deep");
                    current = node;
                }
            }
        }
        if (current != TXmlDocument::Root) return Fail("element <" + std::string(Doc.Name(current)) + "> is not closed");
        if (!sawElement) return Fail("no document element");
        return true;
    }

private:
    // The line is 1 plus the count of '\n' before Pos. The message replaces Doc.Err.
    bool Fail(const std::string& what) {
        const std::size_t at = std::min(Pos, S.size());
        const auto line = 1 + std::count(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        Doc.Err = "Malformed XML reply: " + what + " (line " + std::to_string(line) + ")";
        return false;
    }
    bool Starts(std::string_view p) const { return S.compare(Pos, p.size(), p) == 0; }
    // Leaves Pos just past the terminator. The search starts at the opening '<', not after the
    // whole opener.
    bool SkipPast(std::string_view p) {
        const std::size_t end = S.find(p, Pos);
        if (end == std::string_view::npos) return false;
        Pos = end + p.size();
        return true;
    }
    void SkipSpace() {
        while (Pos < S.size() && IsSpace(S[Pos])) ++Pos;
    }
    // On false, Pos is left where it was.
    bool ReadName() {
        if (Pos >= S.size() || !IsNameStart(static_cast<unsigned char>(S[Pos]))) return false;
        while (Pos < S.size() && IsNameChar(static_cast<unsigned char>(S[Pos]))) ++Pos;
        return true;
    }
    // Returns the index just past the first colon, so "soap:Body" gives 5 and its local name is
    // "Body". Without a colon it gives 0, meaning the whole name.
    static std::uint32_t LocalOffsetOf(std::string_view name) {
        const std::size_t colon = name.find(':');
        return colon == std::string_view::npos ? 0 : static_cast<std::uint32_t>(colon + 1);
    }

    // Character data up to the next "<", references decoded.
    bool ReadText(std::string& out) {
        while (Pos < S.size() && S[Pos] != '<') {
            const std::size_t next = S.find_first_of("<&", Pos);
            const std::size_t end = next == std::string_view::npos ? S.size() : next;
            out.append(S.substr(Pos, end - Pos));
            Pos = end;
            if (Pos < S.size() && S[Pos] == '&' && !ReadReference(out)) return false;
        }
        return true;
    }

    // Pos is at '&'. The ';' must come within 12 bytes of it, which allows a reference name of at
    // most 11 characters. Only lowercase 'x' marks hex, so "&#X41;" fails. "&#x41;" gives "A", and
    // "&#233;" gives the bytes C3 A9.
    bool ReadReference(std::string& out) {
        const std::size_t semi = S.find(';', Pos);
        if (semi == std::string_view::npos || semi - Pos > 12) return Fail("bad reference");
        const std::string_view ref = S.substr(Pos + 1, semi - Pos - 1);
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return Fail("bad character reference");
            std::uint32_t cp = 0;
            for (char d : digits) {
                int v;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                else return Fail("bad character reference");
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                // The value is checked after every digit, so a long digit run fails instead of
                // wrapping around.
                if (cp > 0x10FFFF) return Fail("bad character reference");
            }
            if (!IsXmlChar(cp)) return Fail("bad character reference");
            AppendUtf8(out, cp);
        } else {
            return Fail("entity &" + std::string(ref) + "; is not one XML predefines");
        }
        Pos = semi + 1;
        return true;
    }

    // The node is linked at the end of its parent's child list before its attributes are read.
    // FirstAttr is fixed now, and this tag's attributes are pushed before any child's, so they
    // stay contiguous. MaxNodes counts the root as well.
    bool ReadStartTag(int parent, int& node, bool& empty) {
        if (Doc.Nodes.size() >= Limits.MaxNodes) return Fail("too many elements");
        ++Pos;
        const std::size_t nameStart = Pos;
        if (!ReadName()) return Fail("bad start tag");
        node = static_cast<int>(Doc.Nodes.size());
        Doc.Nodes.emplace_back();
        auto& n = Doc.Nodes.back();
        n.NameStart = static_cast<std::uint32_t>(nameStart);
        n.NameLength = static_cast<std::uint32_t>(Pos - nameStart);
        n.LocalOffset = LocalOffsetOf(S.substr(nameStart, Pos - nameStart));
        n.ParentNode = parent;
        n.FirstAttr = static_cast<std::uint32_t>(Doc.Attrs.size());
        auto& p = Doc.Nodes[parent];
        if (p.Last == TXmlDocument::None) p.First = node;
        else Doc.Nodes[p.Last].Next = node;
        p.Last = node;
        for (;;) {
            const std::size_t before = Pos;
            SkipSpace();
            if (Pos >= S.size()) return Fail("unterminated start tag");
            if (S[Pos] == '>') {
                ++Pos;
                empty = false;
                return true;
            }
            if (Starts("/>")) {
                Pos += 2;
                empty = true;
                return true;
            }
            // Pos did not move over any whitespace here, so attributes must be separated by
            // whitespace. For example, "<a x=\"1\"y=\"2\">" fails at y.
            if (Pos == before) return Fail("bad attribute");
            const std::size_t attrStart = Pos;
            if (!ReadName()) return Fail("bad attribute");
            TXmlDocument::TAttr attr;
            attr.NameStart = static_cast<std::uint32_t>(attrStart);
            attr.NameLength = static_cast<std::uint32_t>(Pos - attrStart);
            attr.LocalOffset = LocalOffsetOf(S.substr(attrStart, Pos - attrStart));
            SkipSpace();
            if (Pos >= S.size() || S[Pos] != '=') return Fail("attribute without value");
            ++Pos;
            SkipSpace();
            if (Pos >= S.size() || (S[Pos] != '"' && S[Pos] != '\'')) return Fail("attribute value not quoted");
            const char quote = S[Pos++];
            // References are decoded and '<' is refused. Newlines and tabs are kept as written.
            while (Pos < S.size() && S[Pos] != quote) {
                if (S[Pos] == '<') return Fail("'<' in an attribute value");
                if (S[Pos] == '&') {
                    if (!ReadReference(attr.Value)) return false;
                } else {
                    attr.Value += S[Pos++];
                }
            }
            if (Pos >= S.size()) return Fail("unterminated attribute value");
            ++Pos;
            // Attributes share the MaxNodes cap, counted over the whole document.
            if (Doc.Attrs.size() >= Limits.MaxNodes) return Fail("too many attributes");
            Doc.Attrs.push_back(std::move(attr));
            ++Doc.Nodes[node].AttrCount;
        }
    }

    // Indentation between child elements is no text of the parent.
    void Close(int node) {
        // Only elements with child elements lose whitespace-only text. A leaf keeps " " as its
        // text. The swap also frees the buffer.
        auto& n = Doc.Nodes[node];
        if (n.First != TXmlDocument::None &&
            std::all_of(n.Text.begin(), n.Text.end(), [](char c) { return IsSpace(c); })) {
            std::string().swap(n.Text);
        }
    }

    TXmlDocument& Doc;
    const TXmlLimits& Limits;
    std::string_view S;
    std::size_t Pos = 0;
};

// Every earlier result is reset. An oversize reply leaves Source empty. A malformed one keeps
// Source but clears the tree. In both cases only an empty root remains, so queries find no
// element, and Err carries the message. Ids is filled only on success.
bool TXmlDocument::Parse(std::string_view text, const TXmlLimits& limits) {
    Nodes.clear();
    Attrs.clear();
    Ids.clear();
    Err.clear();
    if (text.size() > limits.MaxBytes) {
        Source.clear();
        Err = "Malformed XML reply: larger than " + std::to_string(limits.MaxBytes) + " bytes";
        Nodes.emplace_back();
        return false;
    }
    Source.assign(text);
    TXmlParser parser(*this, limits);
    if (parser.Run()) {
        IndexIds();
        return true;
    }
    Nodes.clear();
    Attrs.clear();
    Nodes.emplace_back();
    return false;
}

// The root and indexes out of range give an empty view. Views point into Source and stay valid
// until the next Parse.
std::string_view TXmlDocument::Name(int node) const {
    if (node <= Root || node >= static_cast<int>(Nodes.size())) return {};
    const auto& n = Nodes[node];
    return std::string_view(Source).substr(n.NameStart, n.NameLength);
}

std::string_view TXmlDocument::LocalName(int node) const {
    if (node <= Root || node >= static_cast<int>(Nodes.size())) return {};
    const auto& n = Nodes[node];
    return std::string_view(Source).substr(n.NameStart + n.LocalOffset, n.NameLength - n.LocalOffset);
}

// The root is accepted and has no text, since text outside the document element is refused. Only
// direct text and CDATA are included, joined together.
const std::string& TXmlDocument::OwnText(int node) const {
    static const std::string empty;
    if (node < Root || node >= static_cast<int>(Nodes.size())) return empty;
    return Nodes[node].Text;
}

// Own text first, then the children depth-first in document order. A node's text segments are
// already joined, so "<a>x<b>y</b>z</a>" gives "xzy".
std::string TXmlDocument::InnerText(int node) const {
    std::string out;
    if (node < Root || node >= static_cast<int>(Nodes.size())) return out;
    // Iterative, so a deep tree never deepens the stack.
    std::vector<int> stack{node};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        out += Nodes[n].Text;
        std::vector<int> children;
        for (int c = Nodes[n].First; c != None; c = Nodes[c].Next) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

// The first attribute whose full or local name matches wins. An absent attribute and an empty
// value both give an empty view; HasAttribute tells them apart.
std::string_view TXmlDocument::Attribute(int node, std::string_view name) const {
    if (node <= Root || node >= static_cast<int>(Nodes.size())) return {};
    const auto& n = Nodes[node];
    for (std::uint32_t i = 0; i < n.AttrCount; ++i) {
        const auto& a = Attrs[n.FirstAttr + i];
        const std::string_view full = std::string_view(Source).substr(a.NameStart, a.NameLength);
        if (full == name || full.substr(a.LocalOffset) == name) return a.Value;
    }
    return {};
}

bool TXmlDocument::HasAttribute(int node, std::string_view name) const {
    if (node <= Root || node >= static_cast<int>(Nodes.size())) return false;
    const auto& n = Nodes[node];
    for (std::uint32_t i = 0; i < n.AttrCount; ++i) {
        const auto& a = Attrs[n.FirstAttr + i];
        const std::string_view full = std::string_view(Source).substr(a.NameStart, a.NameLength);
        if (full == name || full.substr(a.LocalOffset) == name) return true;
    }
    return false;
}

// The root may be asked for its first child, but it has no sibling or parent. NextSibling and
// Parent give None for it.
int TXmlDocument::FirstChild(int node) const {
    return node >= Root && node < static_cast<int>(Nodes.size()) ? Nodes[node].First : None;
}
int TXmlDocument::NextSibling(int node) const {
    return node > Root && node < static_cast<int>(Nodes.size()) ? Nodes[node].Next : None;
}
int TXmlDocument::Parent(int node) const {
    return node > Root && node < static_cast<int>(Nodes.size()) ? Nodes[node].ParentNode : None;
}

// "Body" matches "soap:Body", but "soap:Body" matches only that full name.
bool TXmlDocument::NameMatches(int node, std::string_view name) const {
    return Name(node) == name || LocalName(node) == name;
}

// Looks only at direct children and returns the first match.
int TXmlDocument::Child(int node, std::string_view name) const {
    for (int c = FirstChild(node); c != None; c = Nodes[c].Next) {
        if (NameMatches(c, name)) return c;
    }
    return None;
}

// Searches the descendants of node, not node itself, in preorder. A match is taken and its subtree
// is not searched further. The reversals keep document order on the stack. For "a" in
// "<r><a><a/></a><b><a/></b></r>" from r, it yields the outer a and then b's a.
void TXmlDocument::CollectOutermost(int node, std::string_view name, std::vector<int>& out) const {
    std::vector<int> stack;
    for (int c = FirstChild(node); c != None; c = Nodes[c].Next) stack.push_back(c);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (NameMatches(n, name)) {
            out.push_back(n);
            continue;
        }
        const std::size_t mark = stack.size();
        for (int c = Nodes[n].First; c != None; c = Nodes[c].Next) stack.push_back(c);
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

// Steps are separated by '|' and empty steps are skipped. "items|item" gives the outermost item
// elements inside the outermost items. A path with no named step gives an empty result. The loop
// stops as soon as a step finds nothing.
std::vector<int> TXmlDocument::FindAll(int from, std::string_view path) const {
    std::vector<int> current;
    if (from < Root || from >= static_cast<int>(Nodes.size())) return current;
    current.push_back(from);
    bool anyStep = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = path.find('|', start);
        const std::string_view name =
            StepName(path.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (!name.empty()) {
            anyStep = true;
            std::vector<int> next;
            for (int n : current) CollectOutermost(n, name, next);
            current.swap(next);
            if (current.empty()) break;
        }
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (!anyStep) current.clear();
    return current;
}

// Takes the first node FindAll returns.
int TXmlDocument::Find(int from, std::string_view path) const {
    const auto all = FindAll(from, path);
    return all.empty() ? None : all.front();
}

// The match's direct child "name" is compared by its whole inner text. Only ASCII case is ignored
// and nothing is trimmed, so " Bug" does not match "bug".
int TXmlDocument::FindNamed(int from, std::string_view path, std::string_view nameText) const {
    for (int n : FindAll(from, path)) {
        const int name = Child(n, "name");
        if (name != None && EqualAsciiNoCase(InnerText(name), nameText)) return n;
    }
    return None;
}

// Only an attribute named exactly "id" counts, not "ID" and not a prefixed one. try_emplace keeps
// the first element in node order for a repeated value.
void TXmlDocument::IndexIds() {
    for (int n = 1; n < static_cast<int>(Nodes.size()); ++n) {
        const auto& node = Nodes[n];
        for (std::uint32_t i = 0; i < node.AttrCount; ++i) {
            const auto& a = Attrs[node.FirstAttr + i];
            if (std::string_view(Source).substr(a.NameStart, a.NameLength) == "id") Ids.try_emplace(a.Value, n);
        }
    }
}

int TXmlDocument::FindById(std::string_view id) const {
    const auto it = Ids.find(std::string(id));
    return it == Ids.end() ? None : it->second;
}

// Both kinds of quote are escaped, so the output fits text and attribute values alike. CR becomes
// "&#13;" so that a reader's line-end normalization keeps it. Broken UTF-8 and characters XML
// forbids become a fixed replacement sequence. A well-formed but forbidden sequence is skipped
// whole, while a broken byte is skipped alone. For example, "\x01" and a lone "\xC3" each become
// one replacement.
std::string XmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        switch (c) {
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        case '"': out += "&quot;"; ++i; continue;
        case '\'': out += "&apos;"; ++i; continue;
        case '\r': out += "&#13;"; ++i; continue;
        default: break;
        }
        std::uint32_t cp;
        std::size_t len;
        if (DecodeUtf8At(s, i, cp, len) && IsXmlChar(cp)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += DecodeUtf8At(s, i, cp, len) ? len : 1;
        }
    }
    return out;
}

// The wide text is converted with WideToUtf8 and then passed to XmlEscape.
std::string XmlEscapeW(const WideString& text) { return XmlEscape(WideToUtf8(text)); }

// A single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. Character references such
// as "&#65;" and unknown names are left as they are, with the '&' kept literally.
std::string DecodeBasicEntities(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        i = amp;
        bool done = false;
        for (const auto& [name, ch] : kEntities) {
            if (s.compare(i, name.size(), name) == 0) {
                out += ch;
                i += name.size();
                done = true;
                break;
            }
        }
        if (!done) {
            out += '&';
            ++i;
        }
    }
    return out;
}

} // namespace txdv::vel
