#pragma once
// A small, bounded XML reader for the replies of the bug trackers, and the escaping of texts put
// into XML. The reader refuses document types and every entity but the five predefined ones and
// character references, so a reply can never make it fetch or expand anything; depth, node count
// and size are capped. Texts stay UTF-8 as received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

struct TXmlLimits {
    std::size_t MaxBytes = 64u << 20;
    int MaxDepth = 64;
    std::size_t MaxNodes = 4'000'000;
};

// A parsed document: a tree of elements under a nameless root (node 0). Node numbers stay valid
// while the document lives.
class TXmlDocument {
public:
    // Parses text; false with Error() telling what and where (line) when the text is not
    // well-formed, holds a document type, an unknown entity, or passes a limit. A failed parse
    // leaves an empty document.
    bool Parse(std::string_view text, const TXmlLimits& limits = {});
    const std::string& Error() const { return Err; }

    static constexpr int Root = 0;
    static constexpr int None = -1;

    // The element's name as written ("SOAP-ENV:Body") and without its prefix ("Body").
    std::string_view Name(int node) const;
    std::string_view LocalName(int node) const;
    // The element's own character data (CDATA unwrapped, references decoded), without the text of
    // its children.
    const std::string& OwnText(int node) const;
    // The element's own text followed by that of its children, depth first.
    std::string InnerText(int node) const;
    // The attribute's value, found by its name as written or without prefix; empty when absent.
    std::string_view Attribute(int node, std::string_view name) const;
    bool HasAttribute(int node, std::string_view name) const;

    int FirstChild(int node) const;
    int NextSibling(int node) const;
    int Parent(int node) const;
    // The first child element named name (as written or without prefix), or None.
    int Child(int node, std::string_view name) const;

    // A path is element names separated by "|", each optionally written as "<name>" or "<name"
    // ("<struct>|<member>"). Each step looks for the outermost elements of that name below the
    // previous step's matches (it does not look inside a match for the same step). FindAll gives
    // every match of the last step in document order, Find the first or None.
    std::vector<int> FindAll(int from, std::string_view path) const;
    int Find(int from, std::string_view path) const;
    // Of FindAll's matches, the first whose child element "name" holds nameText (ignoring case,
    // ASCII letters), or None.
    int FindNamed(int from, std::string_view path, std::string_view nameText) const;

    // The first element whose attribute "id" equals id, or None (multi-reference SOAP values).
    // The ids are indexed once per document: a reply of many references reads in linear time.
    int FindById(std::string_view id) const;

    std::size_t NodeCount() const { return Nodes.size(); }

private:
    struct TNode {
        std::uint32_t NameStart = 0, NameLength = 0, LocalOffset = 0;
        int ParentNode = None, First = None, Last = None, Next = None;
        std::uint32_t FirstAttr = 0, AttrCount = 0;
        std::string Text;
    };
    struct TAttr {
        std::uint32_t NameStart = 0, NameLength = 0, LocalOffset = 0;
        std::string Value;
    };
    friend class TXmlParser;

    void CollectOutermost(int node, std::string_view name, std::vector<int>& out) const;
    bool NameMatches(int node, std::string_view name) const;

    void IndexIds();

    std::string Source;
    std::vector<TNode> Nodes;
    std::vector<TAttr> Attrs;
    std::unordered_map<std::string, int> Ids;
    std::string Err;
};

// UTF-8 text made safe for XML character data and attribute values: "&", "<", ">", '"' and "'"
// become references, CR becomes "&#13;" (a parser would fold CR LF into LF otherwise), and the
// characters XML 1.0 cannot carry (controls other than tab, LF and CR, U+FFFE, U+FFFF, broken
// UTF-8) become U+FFFD.
std::string XmlEscape(std::string_view utf8);
// The same for a wide text (converted to UTF-8 first).
std::string XmlEscapeW(const WideString& text);

// Decodes the five predefined entities once each, left to right ("&amp;lt;" gives "&lt;"); other
// "&" sequences stay as they are.
std::string DecodeBasicEntities(std::string_view text);

} // namespace txdv::vel
