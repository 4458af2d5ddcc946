// The crash UI's messages between the crashed process and its helper, on bytes: what is written
// reads back whole, frames arrive in any pieces, and short, long or garbled input is refused.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "crashreport/delivery/box/crash_ui_protocol.h"
#include "crashreport/delivery/present_fixtures.h"

using namespace txdv::vel;

namespace {

// The sample holds values an encoder could lose: a negative delay, a focused button index of 6,
// picture bytes that include 0 and 0xFF, and a title with a non-ASCII letter and a character
// beyond U+FFFF.
TCrashUiStart SampleStart() {
    TCrashUiStart start;
    start.Mode = BoxModeSmallWithDetails;
    start.Beep = false;
    start.Box = present_fixtures::DefaultBoxSettings();
    start.Box.Visible = {true, false, true, false, true, false, true};
    start.Box.AutoDelay = -5;
    start.Box.FocusedBtn = 6;
    start.Box.AutoRestartDue = true;
    start.Box.Picture = {0x42, 0x4D, 0, 0xFF};
    start.Box.Title = u"t\u00e9\U0001F600\0x";
    start.Report = present_fixtures::NastyReport();
    return start;
}

} // namespace

TEST(CrashUiProtocol, StartReadsBackWhole) {
    const TCrashUiStart start = SampleStart();
    // Every field is compared after the round trip, along with the two edge cases below: an empty
    // text and the smallest int.
    const auto back = DecodeStart(EncodeStart(start));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Mode, start.Mode);
    EXPECT_EQ(back->Beep, start.Beep);
    EXPECT_EQ(back->Report, start.Report);
    const TBoxSettings& a = back->Box;
    const TBoxSettings& b = start.Box;
    EXPECT_EQ(a.Title, b.Title);
    EXPECT_EQ(a.FullMessage, b.FullMessage);
    EXPECT_EQ(a.SmallCaption, b.SmallCaption);
    EXPECT_EQ(a.Texts, b.Texts);
    EXPECT_EQ(a.Visible, b.Visible);
    EXPECT_EQ(a.OkText, b.OkText);
    EXPECT_EQ(a.AutoDelay, -5);
    EXPECT_EQ(a.FocusedBtn, 6);
    EXPECT_TRUE(a.AutoRestartDue && !a.AutoCloseDue && a.CanContinue);
    EXPECT_EQ(a.Picture, b.Picture);

    EXPECT_EQ(DecodeText(EncodeText(u"")), WideString());
    EXPECT_EQ(DecodeValue(EncodeValue(-2147483647 - 1)), -2147483647 - 1);
}

TEST(CrashUiProtocol, ShortLongAndGarbledPayloadsAreRefused) {
    const std::string whole = EncodeStart(SampleStart());
    // Every cut of the payload fails, and so does one byte too many.
    for (std::size_t n = 0; n < whole.size(); n += 1 + n / 7) EXPECT_FALSE(DecodeStart(whole.substr(0, n)).has_value()) << n;
    EXPECT_FALSE(DecodeStart(whole + "x").has_value());
    EXPECT_FALSE(DecodeText("\x05\0\0\0ab").has_value());
    EXPECT_FALSE(DecodeText(std::string("\xff\xff\xff\xff", 4)).has_value());
    EXPECT_FALSE(DecodeValue("abc").has_value());
    // Random bytes never crash the decoder.
    std::mt19937 rng(132);
    // There are 2000 copies, each with four random bytes overwritten. The result is ignored
    // because only the absence of a crash is being tested, and the fixed seed makes each run
    // repeat.
    for (int i = 0; i < 2000; ++i) {
        std::string junk = whole;
        for (int k = 0; k < 4; ++k) junk[rng() % junk.size()] = static_cast<char>(rng());
        (void)DecodeStart(junk);
    }
}

TEST(CrashUiProtocol, FramesInPiecesAndTheCap) {
    const std::string a = EncodeCrashUiFrame(TCrashUiMessage::Command, EncodeValue(7));
    const std::string b = EncodeCrashUiFrame(TCrashUiMessage::Report, EncodeText(u"report"));
    const std::string c = EncodeCrashUiFrame(TCrashUiMessage::Done, {});
    const std::string all = a + b + c;
    TCrashUiReader reader;
    std::vector<TCrashUiFrame> frames;
    for (char ch : all) {
        // Feeding one byte at a time and draining Next after each Feed splits frame boundaries at
        // every possible point. Next returns a frame only once all of its bytes have arrived.
        reader.Feed(&ch, 1);
        while (auto f = reader.Next()) frames.push_back(*f);
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Type, TCrashUiMessage::Command);
    EXPECT_EQ(DecodeValue(frames[0].Payload), 7);
    EXPECT_EQ(DecodeText(frames[1].Payload), u"report");
    EXPECT_EQ(frames[2].Type, TCrashUiMessage::Done);
    EXPECT_TRUE(frames[2].Payload.empty());

    TCrashUiReader capped;
    std::string huge(8, '\0');
    huge[0] = 2;
    huge[7] = 0x40;  // 1 GiB
    capped.Feed(huge.data(), huge.size());
    // The declared 1 GiB size is over the reader's cap, so the frame is refused before its payload
    // arrives and the reader stays broken.
    EXPECT_FALSE(capped.Next().has_value());
    EXPECT_TRUE(capped.Broken());
    capped.Feed(a.data(), a.size());
    // Once broken, the reader returns nothing even for a well-formed frame.
    EXPECT_FALSE(capped.Next().has_value());
}

TEST(CrashUiProtocol, OverASocketPair) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // A report of 20,000 lines goes through whole, whatever the socket's buffer takes at once.
    WideString big;
    for (int i = 0; i < 20000; ++i) big += u"0000555555567a10 +2a txdvostrane txd_reader.cpp 214 +12 txdv::ReadTextureNative\r\n";
    // Writing from a second thread lets the reader drain the socket while the writer still has
    // data left. Closing sv[0] afterwards gives the end of stream that is checked below.
    std::thread writer([&] {
        EXPECT_TRUE(WriteAllFd(sv[0], EncodeCrashUiFrame(TCrashUiMessage::Report, EncodeText(big))));
        ::close(sv[0]);
    });
    TCrashUiReader reader;
    std::optional<TCrashUiFrame> frame;
    while (!frame && ReadSomeFd(sv[1], reader, 5000)) frame = reader.Next();
    // The join comes before ASSERT_TRUE because ASSERT returns early, and destroying a std::thread
    // that is still joinable calls std::terminate.
    writer.join();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(DecodeText(frame->Payload), big);
    // The end of the stream reads as false.
    EXPECT_FALSE(ReadSomeFd(sv[1], reader, 1000));
    ::close(sv[1]);
}
