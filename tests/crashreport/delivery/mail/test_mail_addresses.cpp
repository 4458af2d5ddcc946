/*
 * Checks the address helpers. CountMailAddresses tidies a recipient list in place and counts its
 * entries, and MailAddressAt picks one entry from a list. EncodeMailAddress renders one address
 * for an SMTP command or a header, and SplitMailAddresses gives the name and address a mail
 * program takes.
 */
#include <gtest/gtest.h>

#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

TEST(MailAddresses, ListsAreTidiedAndCounted) {
    struct Case {
        WideString List;
        WideString Tidied;
        int Count;
    };
    const Case cases[] = {
        {u"a@x.de; b@y.de", u"a@x.de,b@y.de", 2},
        {u" a@x.de ;; b@y.de , ", u"a@x.de,b@y.de", 2},
        {u"Name <a@x.de>", u"Name <a@x.de>", 1},
        {u"", u"", 0},
    };
    // Each case works on a copy because the test reads the list back after the call, which
    // rewrites it. The second case shows that ';' and ',' both separate entries, that blanks and
    // empty entries are dropped, and that the kept entries are joined by a bare comma.
    for (const Case& c : cases) {
        WideString list = c.List;
        EXPECT_EQ(CountMailAddresses(list), c.Count);
        EXPECT_EQ(list, c.Tidied);
    }
    // Index 2 picks the second of two entries, so counting starts at 1; an index past the end
    // gives an empty string.
    EXPECT_EQ(MailAddressAt(u"a@x.de, b@y.de", 2), u"b@y.de");
    EXPECT_EQ(MailAddressAt(u"a@x.de", 2), u"");
}

TEST(MailAddresses, EncodedForCommandsAndHeaders) {
    struct Case {
        WideString Address;
        bool ForHeader;
        AnsiString Expected;
    };
    const Case cases[] = {
        {u"a@b.c", false, "<a@b.c>"},
        {u"a@b.c", true, "<a@b.c>"},
        {u"Name <a@b.c> SIZE=1", false, "<a@b.c>"},
        {u"Name <a@b.c>", true, "Name <a@b.c>"},
        {u"<a@b.c>", true, " <a@b.c>"},
        {u"velExcept <a@b.c>", true, "velExcept <a@b.c>"},
        // Specials are quoted; a name quoted already is not quoted twice.
        {u"Doe, John <a@b.c>", true, "\"Doe, John\" <a@b.c>"},
        {u"\"Doe \\\"J\\\"\" <a@b.c>", true, "\"Doe \\\"J\\\"\" <a@b.c>"},
        // Any non-ASCII name is an encoded word, also one that Windows-1252 would hold.
        {u"J\u00fcrgen <a@b.c>", true, "=?UTF-8?B?SsO8cmdlbg==?= <a@b.c>"},
        {u"\u041f\u0451\u0442\u0440 <a@b.c>", true, "=?UTF-8?B?0J/RkdGC0YA=?= <a@b.c>"},
        // Line breaks never survive: no header or command can be added.
        {u"Eve\r\nBcc: x@y.z <a@b.c>", true, "\"EveBcc: x@y.z\" <a@b.c>"},
        {u"a@b.c>\r\nRCPT TO:<x@y.z", false, "<x@y.z>"},
        {u"a@b.c\r\nDATA", false, "<a@b.cDATA>"},
    };
    // For a command only the bracketed address remains, and the name and trailing text are
    // dropped. For a header the name stays. It is quoted when it holds specials such as a comma,
    // and an empty name still leaves the blank before '<'.
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeMailAddress(c.Address, c.ForHeader), c.Expected) << WideToUtf8(c.Address);
    }
}

TEST(MailAddresses, SplitForAMailProgram) {
    // Text after the closing bracket is dropped, and without a name the bare address also serves
    // as the name.
    EXPECT_EQ(SplitMailAddresses(u"Name <a@b.c> rest"), std::make_pair(WideString(u"Name"), WideString(u"SMTP:a@b.c")));
    EXPECT_EQ(SplitMailAddresses(u"a@b.c"), std::make_pair(WideString(u"a@b.c"), WideString(u"SMTP:a@b.c")));
    EXPECT_TRUE(IsOnline(true));
}

} // namespace
} // namespace txdv::vel
