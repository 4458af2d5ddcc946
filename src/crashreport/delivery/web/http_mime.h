#pragma once
// Texts of HTTP and multipart part headers: part and file names as form parsers read them,
// header values that cannot end their line, and the choice of a boundary no part holds. The
// boundary and the ISO-8859-1/UTF-8 rule are mail's (mail_mime.h).
#include <set>
#include <string>
#include <string_view>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// A part or file name for the inside of a form-data quoted string, as browsers write it and form
// parsers read it: UTF-8, CR, LF and NUL removed, '"' as "%22" and '\' doubled (parsers undo a
// backslash escape; a lone one before the closing quote would end the name early for some).
AnsiString FormDataName(const WideString& name);
// Text for a header value: CR, LF and NUL dropped.
AnsiString HeaderValue(const AnsiString& text);

// Picks the boundary of a multipart body: mail's boundary unless some part's content holds it,
// else the first of its variants (the same text with other hex digits at the end, so of the same
// length) that none holds. Every byte sent unencoded goes through Feed, each content in order;
// EndContent separates contents. One pass, whatever the contents hold.
class TBoundaryChooser {
public:
    void Feed(std::string_view bytes);
    void EndContent() { Carry.clear(); }
    std::string Boundary() const;

private:
    std::string Carry;            // the tail of the content so far that may start an occurrence
    std::set<std::string> Held;   // the hex endings of the occurrences seen
};

} // namespace txdv::vel
