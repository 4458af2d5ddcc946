// The pieces of the web transports that need no server: the bounded XML reader and the escaping
// of texts, the split of a server address, authentication challenges, the shared MIME rules and
// the trackers' small rules.
#include <time.h>

#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/delivery/web/http_mime.h"
#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/delivery/web/tracker_common.h"
#include "crashreport/delivery/web/win_http.h"
#include "crashreport/delivery/web/xml_reader.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

// The byte-order mark, declaration and comment are skipped. A path step without a prefix matches a
// prefixed element. "#7" minus its '#' finds the element with id 7. Entity and character
// references are decoded, and CDATA is kept as written.
TEST(XmlReader, ReadsPrefixedRepliesWithReferencesCdataAndMultiReferences) {
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- note --><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"e\">"
        "<SOAP-ENV:Body><ns1:r><return href=\"#7\"/></ns1:r>"
        "<item id=\"7\" xsi:type='a&amp;b'><name>A &lt;b&gt; &#233;&#x20AC;<![CDATA[<raw> & ]]>end</name></item>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    TXmlDocument doc;
    ASSERT_TRUE(doc.Parse(text)) << doc.Error();
    const int ret = doc.Find(TXmlDocument::Root, "<Envelope>|<Body>|<return");
    ASSERT_NE(ret, TXmlDocument::None);
    EXPECT_EQ(doc.Name(ret), "return");
    const int item = doc.FindById(doc.Attribute(ret, "href").substr(1));
    ASSERT_NE(item, TXmlDocument::None);
    EXPECT_EQ(doc.Attribute(item, "type"), "a&b");
    // The numeric references come back as UTF-8 bytes, and the CDATA text "<raw> & " is kept raw
    // within InnerText.
    EXPECT_EQ(doc.InnerText(doc.Child(item, "name")), "A <b> \xC3\xA9\xE2\x82\xAC<raw> & end");
    // A prefixed step also matches, and LocalName gives the name without its prefix.
    EXPECT_EQ(doc.LocalName(doc.Find(TXmlDocument::Root, "<SOAP-ENV:Body>")), "Body");
}

// Item 7's name refers back to the list itself, so following references must neither loop nor
// recurse into it. Its expected name is empty.
TEST(XmlReader, ManyReferencedItemsReadInLinearTime) {
    // A list of structs as PHP's SoapServer writes it: every item a reference to a multiRef, and a
    // name that refers to a whole struct (no text of its own).
    constexpr int count = 32000;
    std::string text = "<Envelope><Body><r><return href=\"#list\"/></r><multiRef id=\"list\">";
    for (int i = 0; i < count; ++i) text += "<item href=\"#i" + std::to_string(i) + "\"/>";
    text += "</multiRef>";
    for (int i = 0; i < count; ++i) {
        text += "<multiRef id=\"i" + std::to_string(i) + "\"><id>" + std::to_string(i) + "</id><name" +
                (i == 7 ? std::string(" href=\"#list\"/>") : ">Project " + std::to_string(i) + "</name>") + "</multiRef>";
    }
    text += "</Body></Envelope>";
    // The thread's own processor time: what the reading costs, not how long a loaded machine kept
    // the thread waiting for a processor.
    const auto threadSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const double start = threadSeconds();
    TXmlDocument doc;
    ASSERT_TRUE(doc.Parse(text)) << doc.Error();
    std::vector<std::pair<std::string, std::string>> read;
    // SoapItems follows return's href to the list and each item's href to its struct. SoapField
    // reads a member's text.
    for (int item : SoapItems(doc, doc.Find(TXmlDocument::Root, "<return"))) {
        read.emplace_back(SoapField(doc, item, "id"), SoapField(doc, item, "name"));
    }
    const double seconds = threadSeconds() - start;
    std::printf("%d referenced items (%zu bytes) read in %.3f s of processor time\n", count, text.size(), seconds);
    ASSERT_EQ(read.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(read[0], std::make_pair(std::string("0"), std::string("Project 0")));
    EXPECT_EQ(read[7], std::make_pair(std::string("7"), std::string()));
    EXPECT_EQ(read[count - 1], std::make_pair(std::to_string(count - 1), "Project " + std::to_string(count - 1)));
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds run slower, so they get a 5-second bound instead of 1 second.
    EXPECT_LT(seconds, 5.0);
#else
    EXPECT_LT(seconds, 1.0);
#endif
}

// FindAll stops each step at the outermost match. The component structs nested inside a product
// are never reached, so "Viewer" is not read.
TEST(XmlReader, PathsTakeTheOutermostMatchesOfEachStep) {
    // Products with components that are structs too: the products' own members only.
    const std::string text =
        "<methodResponse><params><param><value><struct><member><name>products</name><value><array><data>"
        "<value><struct><member><name>name</name><value><string>Editor</string></value></member>"
        "<member><name>components</name><value><array><data><value><struct><member><name>name</name>"
        "<value>Viewer</value></member></struct></value></data></array></value></member></struct></value>"
        "<value><struct><member><name>name</name><value>Tools</value></member></struct></value>"
        "</data></array></value></member></struct></value></param></params></methodResponse>";
    TXmlDocument doc;
    ASSERT_TRUE(doc.Parse(text)) << doc.Error();
    std::vector<std::string> names;
    for (int member : doc.FindAll(TXmlDocument::Root, "<struct>|<struct>|<member>")) {
        if (doc.InnerText(doc.Child(member, "name")) == "name") names.push_back(doc.InnerText(doc.Child(member, "value")));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Editor", "Tools"}));
    // "NAME" matches a member named "name", so FindNamed compares ignoring case, and it returns
    // the first match, Editor.
    const int named = doc.FindNamed(TXmlDocument::Root, "<struct>|<struct>|<member>", "NAME");
    ASSERT_NE(named, TXmlDocument::None);
    EXPECT_EQ(doc.InnerText(doc.Child(named, "value")), "Editor");
    // A step with no match, or an empty path, gives None.
    EXPECT_EQ(doc.Find(TXmlDocument::Root, "<struct>|<nothing>"), TXmlDocument::None);
    EXPECT_EQ(doc.Find(TXmlDocument::Root, ""), TXmlDocument::None);
}

// Any document type declaration is refused, which covers entity expansion and external ones alike.
// 70 nested levels pass the depth limit. 200000 unclosed starts fail on depth before the missing
// end tags are noticed.
TEST(XmlReader, RefusesWhatIsNotPlainWellFormedXmlWithinItsLimits) {
    std::string nested;
    for (int i = 0; i < 70; ++i) nested += "<a>";
    for (int i = 0; i < 70; ++i) nested += "</a>";
    std::string huge;
    for (int i = 0; i < 200000; ++i) huge += "<a>";
    struct Case {
        std::string Text;
        std::string Error;
    };
    const Case cases[] = {
        {"<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>", "document type declarations are refused"},
        {"<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", "document type declarations are refused"},
        {"<r>&xxe;</r>", "entity &xxe; is not one XML predefines"},
        {"<r>&#0;</r>", "bad character reference"},
        {"<r>&#xD800;</r>", "bad character reference"},
        {"<r>&amp</r>", "bad reference"},
        {"<r><a></r>", "end tag </r> does not close the open element"},
        {"<r>", "element <r> is not closed"},
        {"<r/><s/>", "a second document element"},
        {"<r/>tail", "text outside the document element"},
        {"<r a=b/>", "attribute value not quoted"},
        {"<r a=\"<\"/>", "'<' in an attribute value"},
        {"<r><![CDATA[x</r>", "unterminated CDATA section"},
        {"", "no document element"},
        {"<1/>", "bad start tag"},
        {nested, "elements nested too deep"},
        {huge, "elements nested too deep"},
    };
    for (const auto& c : cases) {
        TXmlDocument doc;
        EXPECT_FALSE(doc.Parse(c.Text)) << c.Text.substr(0, 60);
        EXPECT_NE(doc.Error().find(c.Error), std::string::npos) << doc.Error();
        // After a failed parse nothing can be found, so no partial tree is left behind.
        EXPECT_EQ(doc.Find(TXmlDocument::Root, "<r>"), TXmlDocument::None);
    }
    TXmlLimits small;
    small.MaxNodes = 10;
    TXmlDocument doc;
    // r plus ten a elements make 11 elements, one over MaxNodes.
    EXPECT_FALSE(doc.Parse("<r><a/><a/><a/><a/><a/><a/><a/><a/><a/><a/></r>", small));
    EXPECT_NE(doc.Error().find("too many elements"), std::string::npos);
    small.MaxBytes = 5;
    // The 7-byte text exceeds MaxBytes of 5.
    EXPECT_FALSE(doc.Parse("<r></r>", small));
}

TEST(XmlEscape, EveryTextReadsBackExactlyWhatWasEscaped) {
    struct Case {
        std::string In, Out;
    };
    // '>' is escaped too, so "]]>" never appears. CR becomes "&#13;" so the reader's line-end
    // handling cannot turn it into LF. Control bytes other than tab, LF and CR, broken UTF-8 and a
    // character XML cannot carry become the replacement character, while DEL and valid characters
    // stay.
    const Case cases[] = {
        {"<admin> & \"q\" 'a' ]]>", "&lt;admin&gt; &amp; &quot;q&quot; &apos;a&apos; ]]&gt;"},
        {"a\r\nb\tc", "a&#13;\nb\tc"},
        {"x\x01y\x7F", "x\xEF\xBF\xBDy\x7F"},
        {"\xC3(", "\xEF\xBF\xBD("},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlEscape(c.In), c.Out) << c.In;
    // Random texts of every character XML can carry come back unchanged through the reader.
    std::mt19937 rng(7);
    const char16_t pool[] = {u'<', u'>', u'&', u'"', u'\'', u'\r', u'\n', u'\t', u']', u'a', u'\u00e9', u'\u20ac',
                             u'\u4e2d', u'\xD83D', u'\xDE00', u' '};
    for (int n = 0; n < 300; ++n) {
        WideString w;
        for (int i = 0, len = static_cast<int>(rng() % 40); i < len; ++i) {
            const char16_t c = pool[rng() % std::size(pool)];
            // A high surrogate is always written with its low half, and a lone low half is
            // skipped, so w stays valid UTF-16.
            if (c == u'\xD83D') w += u"\xD83D\xDE00";
            else if (c != u'\xDE00') w += c;
        }
        TXmlDocument doc;
        // The same text goes into an attribute and the content. Both must read back as w in UTF-8,
        // with CR, tab and quotes intact.
        ASSERT_TRUE(doc.Parse("<v a=\"" + XmlEscapeW(w) + "\">" + XmlEscapeW(w) + "</v>")) << doc.Error();
        const int v = doc.Find(TXmlDocument::Root, "v");
        EXPECT_EQ(doc.OwnText(v), WideToUtf8(w));
        EXPECT_EQ(std::string(doc.Attribute(v, "a")), WideToUtf8(w));
    }
}

TEST(HttpPieces, EntitiesOfAReplyAreDecodedOnceEach) {
    // Each entity is decoded once. Unknown names, a bare '&' and an "&amp" without ';' are left as
    // they are.
    EXPECT_EQ(DecodeBasicEntities("&amp;lt; &quot;&apos;&gt;&lt;&amp; &unknown; & &amp"), "&lt; \"'><& &unknown; & &amp");
}

TEST(HttpPieces, ServerAddressesSplitIntoHostAndBasePath) {
    struct Case {
        const char* Address;
        const char* Host;
        const char* Path;
    };
    // The scheme is dropped and the port stays with the host. The path starts at the first '/' and
    // keeps its query. With no '/' the path is empty.
    const Case cases[] = {
        {"https://bugs.example.com/tracker/fogbugz", "bugs.example.com", "/tracker/fogbugz"},
        {"bugs.example.com", "bugs.example.com", ""},
        {"http://bugs.example.com:8080/", "bugs.example.com:8080", "/"},
        {"bugs.example.com/a/b?x=1", "bugs.example.com", "/a/b?x=1"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        AnsiString host, path;
        SplitServerAddress(c.Address, host, path);
        EXPECT_EQ(host, c.Host) << c.Address;
        EXPECT_EQ(path, c.Path) << c.Address;
    }
}

TEST(HttpPieces, TheSchemeIsChosenFromAllChallengesInTheFixedOrder) {
    struct Case {
        std::vector<AnsiString> Values;
        std::uint32_t Offered;
        THttpAuthScheme Chosen;
    };
    // Every header value counts, and several comma-separated challenges in one value count too. A
    // scheme name inside a quoted parameter does not count, and names match ignoring case. NTLM
    // beats Basic, Digest beats Basic, and Negotiate beats Passport. Passport alone, or Bearer,
    // gives none.
    const Case cases[] = {
        {{"Basic realm=\"x\""}, AuthBasic, AuthBasic},
        {{"Basic realm=\"a, Digest b\"", "NTLM"}, AuthBasic | AuthNtlm, AuthNtlm},
        {{"Digest realm=\"r\", nonce=\"n\", Basic realm=\"r\""}, AuthDigest | AuthBasic, AuthDigest},
        {{"negotiate", "Passport1.4 x=1"}, AuthNegotiate | AuthPassport, AuthNegotiate},
        {{"Passport1.4 x=1"}, AuthPassport, AuthNone},
        {{"Bearer realm=\"api\""}, 0, AuthNone},
        {{}, 0, AuthNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OfferedAuthSchemes(c.Values), c.Offered);
        EXPECT_EQ(ChooseAuthScheme(c.Offered), c.Chosen);
    }
}

TEST(HttpPieces, HeaderTexts) {
    // Names are sent as UTF-8. CR, LF and NUL are dropped, '"' becomes "%22", and each backslash
    // is doubled, a trailing one included.
    const std::pair<WideString, std::string> names[] = {
        {u"BugReport", "BugReport"},
        {u"caf\u00e9 \u4e2d", "caf\xc3\xa9 \xe4\xb8\xad"},
        {u"name\r\nX-Injected: fieldname", "nameX-Injected: fieldname"},
        {WideString(u"a\"b\\c\0d", 8), "a%22b\\\\cd"},
        {u"ends in \\", "ends in \\\\"},
    };
    for (const auto& [name, sent] : names) EXPECT_EQ(FormDataName(name), sent) << WideToUtf8(name);
    // CR and LF are dropped, so a value cannot start a header of its own.
    EXPECT_EQ(HeaderValue("x\r\nInjected: 1\0y"), "xInjected: 1");
}

TEST(HttpPieces, TheBoundaryChangesOnlyWhenAContentHoldsIt) {
    const std::string stated(MailBoundary);
    // stem is the stated boundary without its last 8 characters. Every boundary chosen keeps it
    // and differs only in those 8.
    const std::string stem = stated.substr(0, stated.size() - 8);
    struct Case {
        const char* Name;
        std::vector<std::string> Contents;  // "|" splits a content into the pieces it is fed in
        bool Stated;
        std::vector<std::string> Avoid;     // endings the chosen one must not have
    };
    // The stated boundary stays unless a content holds it, including across Feed calls within one
    // content but not across EndContent. The replacement must avoid every ending found, variants
    // included, and near misses change nothing.
    const Case cases[] = {
        {"nothing", {}, true, {}},
        {"a near miss", {"x" + stem + "4E56C2A0", stem + "4E56C2A", "\r\n--" + stem.substr(0, stem.size() - 1) + "-4E56C2A1"}, true, {}},
        {"in a value", {"a\r\n--" + stated + "\r\nContent-Disposition: form-data; name=\"injected\""}, false, {"4E56C2A1"}},
        {"split between pieces", {"abc" + stem.substr(0, 10) + "|" + stem.substr(10) + "4E5|6C2A1 tail"}, false,
         {"4E56C2A1"}},
        {"not across contents", {"x" + stem, "4E56C2A1"}, true, {}},
        {"the variants too", {stated + " " + stem + "EC8E3C5A " + stem + "8AC5B613"}, false,
         {"4E56C2A1", "EC8E3C5A", "8AC5B613"}},
    };
    for (const auto& c : cases) {
        TBoundaryChooser chooser;
        for (const auto& content : c.Contents) {
            std::size_t start = 0;
            // Feeds the pieces between '|' marks as separate calls, to test matches split across
            // them.
            for (std::size_t bar; (bar = content.find('|', start)) != std::string::npos; start = bar + 1)
                chooser.Feed(std::string_view(content).substr(start, bar - start));
            chooser.Feed(std::string_view(content).substr(start));
            chooser.EndContent();
        }
        const std::string chosen = chooser.Boundary();
        EXPECT_EQ(chosen == stated, c.Stated) << c.Name << ": " << chosen;
        ASSERT_EQ(chosen.size(), stated.size()) << c.Name;
        EXPECT_EQ(chosen.substr(0, stem.size()), stem) << c.Name;
        for (const auto& ending : c.Avoid) EXPECT_NE(chosen.substr(stem.size()), ending) << c.Name;
        for (const auto& content : c.Contents) {
            std::string joined = content;
            std::erase(joined, '|');
            // Whatever was chosen occurs in no content, joined without its '|' marks.
            EXPECT_EQ(joined.find(chosen), std::string::npos) << c.Name;
        }
    }
}

TEST(TrackerRules, NamesMatchIgnoringCaseWithinTheirProjectElseTheFirstEntry) {
    // Each entry is name, id and project.
    const TTrackerList list = {{u"Viewer", u"1", u"Editor"}, {u"Crash", u"2", u"Editor"}, {u"Crash", u"3", u"Tools"},
                               {u"Build", u"4", u"Tools"}};
    const WideString editor = u"Editor", tools = u"Tools", none = u"Nothing";
    struct Case {
        const char16_t* Wanted;
        const WideString* Project;
        int Index;
        bool Found;
    };
    // Names match ignoring case among entries of the project, or among all entries when it is
    // null. With no match, Index is the first entry of that project, or of the list. An unknown
    // project or an empty list gives -1.
    const Case cases[] = {
        {u"crash", nullptr, 1, true},  {u"CRASH", &tools, 2, true},   {u"Viewer", &tools, 2, false},
        {u"missing", &editor, 0, false}, {u"Build", &none, -1, false}, {u"missing", nullptr, 0, false},
    };
    for (const auto& c : cases) {
        const TTrackerMatch m = MatchTrackerName(list, c.Wanted, c.Project);
        EXPECT_EQ(m.Index, c.Index) << WideToUtf8(c.Wanted);
        EXPECT_EQ(m.Found, c.Found) << WideToUtf8(c.Wanted);
    }
    EXPECT_EQ(MatchTrackerName({}, u"x").Index, -1);
}

TEST(TrackerRules, AliasOperatingSystemAndParameterTexts) {
    // The second $-value is taken only when it is eight hex digits and not all zero. Otherwise,
    // including for plain text or a short value, the fallback is returned.
    EXPECT_EQ(BugzillaAlias(u"$1234abcd, $5678ef01, $9abc0000", u"PC"), u"5678ef01");
    EXPECT_EQ(BugzillaAlias(u"$1234abcd, $00000000, $9abc0000", u"PC"), u"PC");
    EXPECT_EQ(BugzillaAlias(u"will be calculated soon", u"PC"), u"PC");
    EXPECT_EQ(BugzillaAlias(u"$1234abcd, $56", u"PC"), u"PC");
    // The text is cut at " build" (a leading "build" leaves nothing), then kept to 31 UTF-16
    // units. The surrogate pair at units 31 and 32 is dropped whole, not split.
    EXPECT_EQ(MantisOsText(u"Microsoft Windows 10 Professional Edition build 19045"), u"Microsoft Windows 10 Profession");
    EXPECT_EQ(MantisOsText(u"Linux 6.1 build 1234"), u"Linux 6.1");
    EXPECT_EQ(MantisOsText(u"build 1234"), u"");
    EXPECT_EQ(MantisOsText(u"Linux"), u"Linux");
    EXPECT_EQ(MantisOsText(WideString(30, u'x') + u"\xD83D\xDE00"), WideString(30, u'x'));
    // Letters and digits stay. Space, '&', '=', '/' and each UTF-8 byte of é are percent-encoded.
    EXPECT_EQ(FogBugzEncode(u"a b&c=\u00e9/Z9"), "a%20b%26c%3D%C3%A9%2FZ9");
}

} // namespace
} // namespace txdv::vel
