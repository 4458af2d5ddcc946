/*
 * Tests the MIME building blocks: subjects as encoded words, text parts with their charset and
 * transfer encoding, dot stuffing, the date and message id formats, and attachment name
 * parameters. It also checks that settings passwords round-trip through EncipherSettingsPassword
 * and DecipherSettingsPassword, bound to the server and account they were stored under.
 */
#include <gtest/gtest.h>

#include <string>

#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/delivery/mail/mail_password.h"
#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

TEST(MailMime, SubjectsAreEncodedWords) {
    struct Case {
        WideString Subject;
        AnsiString Expected;
    };
    // Subjects that fit ISO-8859-1 use Q encoding, where blank, '(', ')' and ':' become =XX;
    // others go as UTF-8 base64. Line breaks are removed first, and an empty subject still gives
    // an empty encoded word.
    const Case cases[] = {
        {u"bug report", "=?ISO-8859-1?Q?bug=20report?="},
        {u"Fehler in \u00e4 (x)", "=?ISO-8859-1?Q?Fehler=20in=20=E4=20=28x=29?="},
        // The euro sign is Windows-1252 0x80: it would arrive as a C1 control under ISO-8859-1.
        {u"\u20ac", "=?UTF-8?B?4oKs?="},
        {u"a\r\nBcc: x", "=?ISO-8859-1?Q?aBcc=3A=20x?="},
        {u"", "=?ISO-8859-1?Q?" "?="},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeMailSubject(c.Subject), c.Expected) << WideToUtf8(c.Subject);

    // Long subjects fold into words of at most 75 characters.
    const AnsiString folded = EncodeMailSubject(WideString(120, u'\u00e9'));
    std::size_t start = 0;
    for (std::size_t end; (end = folded.find("\r\n ", start)) != AnsiString::npos; start = end + 3) {
        EXPECT_LE(end - start, 75u);
    }
    EXPECT_LE(folded.size() - start, 75u);
    EXPECT_NE(folded.find("\r\n "), AnsiString::npos);
}

TEST(MailMime, TextPartEncoding) {
    struct Case {
        WideString Body;
        AnsiString Charset, Encoding, Content;
    };
    const std::string longLine(1000, 'a');
    // A 1000-character line is over SMTP's 998 limit and a line holding the boundary would split
    // the message, so both cases fall back to base64.
    const Case cases[] = {
        // Line breaks of any kind become CR LF; "." alone becomes ". ".
        {u"a\n.\n.x\r\nb\rc", "iso-8859-1", "8bit", "a\r\n. \r\n.x\r\nb\r\nc"},
        {u".", "iso-8859-1", "8bit", ". "},
        {u"gr\u00fc\u00df", "iso-8859-1", "8bit", "gr\xfc\xdf"},
        {u"\u20ac", "utf-8", "base64", "4oKs"},
        {WideString(longLine.begin(), longLine.end()), "utf-8", "base64", ""},
        {u"x\n" + Utf8ToWide(AnsiString(MailBoundary)), "utf-8", "base64", ""},
    };
    for (const Case& c : cases) {
        const TMailBody body = MakeMailBody(c.Body);
        EXPECT_EQ(body.Charset, c.Charset) << WideToUtf8(c.Body).substr(0, 40);
        EXPECT_EQ(body.Encoding, c.Encoding);
        // Content is compared only where a case gives it; for the long cases the line-length loop
        // is the check.
        if (!c.Content.empty()) {
            EXPECT_EQ(body.Content, c.Content);
        }
        // No line of the part is longer than SMTP allows.
        std::size_t start = 0;
        for (std::size_t end; (end = body.Content.find("\r\n", start)) != AnsiString::npos; start = end + 2) {
            EXPECT_LE(end - start, 998u);
        }
    }
}

TEST(MailMime, LinesStartingWithADotAreStuffed) {
    // Each line starting with '.' gets one more '.'. A lone CR does not end a line, so the '.'
    // after '\r' stays single.
    EXPECT_EQ(DotStuffLines(".a\r\n. \r\nb.\r\n..\r\n.\r.\n"), "..a\r\n.. \r\nb.\r\n...\r\n..\r.\n");
    EXPECT_EQ(DotStuffLines(""), "");
}

TEST(MailMime, DateAndMessageId) {
    // The day has no leading zero and the zone is UT; time 0 is the epoch.
    EXPECT_EQ(FormatMailDate(0), "1 Jan 1970 00:00:00 UT");
    EXPECT_EQ(FormatMailDate(1733998987), "12 Dec 2024 10:23:07 UT");
    // The value is written as 16 lowercase hex digits, zero-padded, before a fixed domain part.
    EXPECT_EQ(MakeMessageId(0x01DA3F1234567890ULL), "<01da3f1234567890@velExcept>");
    EXPECT_EQ(MakeMessageId(0x0000000000000001ULL), "<0000000000000001@velExcept>");
}

TEST(MailMime, AttachmentNamesAreParameters) {
    struct Case {
        WideString Name;
        AnsiString Expected;
    };
    const Case cases[] = {
        {u"report.mbr", "filename=\"report.mbr\""},
        {u"a \"q\" \\b.txt", "filename=\"a \\\"q\\\" \\\\b.txt\""},
        {u"r\u00e9sum\u00e9 1.txt", "filename*=UTF-8''r%C3%A9sum%C3%A9%201.txt"},
        {u"line\nbreak.txt", "filename=\"linebreak.txt\""},
    };
    // ASCII names are quoted, with quote and backslash escaped by a backslash. Non-ASCII names use
    // the UTF-8 percent form, which escapes the blank as well. Line breaks are removed.
    for (const Case& c : cases) EXPECT_EQ(MimeParameter("filename", c.Name), c.Expected);

    // Only the last path component is used, so no '..' reaches the part headers.
    const AnsiString head = AttachmentPartHead(u"../../etc/passwd", "text/plain");
    EXPECT_NE(head.find("Content-Type: text/plain; name=\"passwd\"\r\n"), AnsiString::npos) << head;
    EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"passwd\"\r\n\r\n"), AnsiString::npos);
    EXPECT_EQ(head.find(".."), AnsiString::npos);
}

TEST(MailPassword, StoredPasswordsReadBack) {
    struct Case {
        WideString Password;
        AnsiString Server;
        WideString Account;
    };
    const Case cases[] = {
        {u"secret", "smtp.example.com", u"mailer"},
        {u"p\u00e4ssw\u00f6rd\u20ac", "smtp.example.com", u"J\u00fcrgen"},
        {u"12345678", "", u"mailer"},
        {u"1234567", "smtp.example.com", u""},
        {u"plain", "", u""},
        {u"", "smtp.example.com", u"mailer"},
    };
    // When server or account is set, the stored text must differ from plain base64 of the UTF-8
    // password.
    for (const Case& c : cases) {
        const WideString stored = EncipherSettingsPassword(c.Password, c.Server, c.Account);
        EXPECT_EQ(DecipherSettingsPassword(stored, c.Server, c.Account), c.Password) << WideToUtf8(c.Password);
        if (!c.Server.empty() || !c.Account.empty()) {
            EXPECT_NE(stored, Utf8ToWide(Base64EncodeStr(WideToUtf8(c.Password))));
        }
    }
    const WideString stored = EncipherSettingsPassword(u"secret", "smtp.example.com", u"mailer");
    // Another server or account must not give the password back, and input that is not base64
    // reads back as empty.
    EXPECT_NE(DecipherSettingsPassword(stored, "other.example.com", u"mailer"), u"secret");
    EXPECT_NE(DecipherSettingsPassword(stored, "smtp.example.com", u"other"), u"secret");
    EXPECT_EQ(DecipherSettingsPassword(u"not base64!", "s", u"a"), u"");
}

} // namespace
} // namespace txdv::vel
