#pragma once
// The parts of a bug-report mail: encoded header words, the text part, the head of the message
// and of each attachment part, dates and message ids. Everything here is pure text building.
#include <cstdint>
#include <ctime>
#include <string_view>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The one boundary of every multipart body (mail and upload). "=_" occurs in no base64 or
// quoted-printable text, and a text part that holds the boundary goes out as base64.
inline constexpr std::string_view MailBoundary = "----=_NextPart_velExcept_4E56C2A1";

// True when every character is ASCII or in Latin-1's A0..FF: such a text goes out as
// ISO-8859-1, any other as UTF-8 (Windows-1252's 80..9F would arrive as C1 controls).
bool IsLatin1MailText(const WideString& text);

// utf8 as "=?UTF-8?B?...?=" words of at most 75 characters (never splitting a character), joined
// by CR LF and a blank (header folding).
AnsiString EncodeWordsUtf8(const AnsiString& utf8);

// The subject as encoded words: "=?ISO-8859-1?Q?" with every byte but ASCII letters and digits as
// "=XX" for a Latin-1 text, else UTF-8 base64 words. Control characters are removed first.
AnsiString EncodeMailSubject(const WideString& subject);

struct TMailBody {
    AnsiString Charset;  // "iso-8859-1" or "utf-8"
    AnsiString Encoding; // "8bit" or "base64"
    AnsiString Content;  // lines joined by CR LF, no CR LF at the end
};
// The text part. A Latin-1 text whose lines fit 998 bytes and which holds neither NUL nor the
// boundary goes out as 8bit ISO-8859-1: every line break becomes CR LF and a line "." becomes
// ". ". Every other text goes out as base64 of its UTF-8 form in lines of 76 characters.
TMailBody MakeMailBody(const WideString& body);

// The text with a second "." in front of every line that starts with one, as SMTP's DATA wants it
// (the server removes it again).
AnsiString DotStuffLines(const AnsiString& text);

// "d Mon yyyy hh:mm:ss UT" of a UTC time (no weekday, day without leading zero).
AnsiString FormatMailDate(std::time_t utc);
// "<" + 16 lower-case hex digits of the file time + "@velExcept>".
AnsiString MakeMessageId(std::uint64_t fileTime);
// The current time as a file time (100 ns units since 1601-01-01 UTC).
std::uint64_t CurrentFileTime();

struct TMailHead {
    WideString To; // the first recipient
    WideString From;
    WideString ReplyTo; // empty: the sender
    WideString Subject;
    AnsiString Date;
    AnsiString MessageId;
    TMailBody Body;
};
// Headers, the multipart preamble and the text part, ending with CR LF after the content.
AnsiString MailMessageHead(const TMailHead& head);

// A MIME parameter: name="value" (quotes and backslashes escaped) for an ASCII value, else the
// RFC 2231 form name*=UTF-8''%XX... . Control characters are removed from value.
AnsiString MimeParameter(std::string_view name, const WideString& value);

// "--" boundary and the part headers of one base64 attachment, ending with the empty line. The
// name loses any folder part.
AnsiString AttachmentPartHead(const WideString& name, std::string_view mimeType);
// "--" boundary "--" CR LF.
AnsiString MailClosingBoundary();

} // namespace txdv::vel
