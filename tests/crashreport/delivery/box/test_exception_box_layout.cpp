// The exception box's layout from measured texts, and its rules without a window: sentence
// breaks, the focused and countdown button, the countdown's progress and what closing means.
#include <gtest/gtest.h>

#include <limits>

#include "crashreport/delivery/box/exception_box_layout.h"

using namespace txdv::vel;

namespace {

// 7 pixels a character ("&" takes none), 14 a line; words wrap greedily.
class FakeMetrics final : public IExceptBoxMetrics {
public:
    int Width = 1024, Height = 768, Caption = 20;
    int TextWidth(const WideString& text) const override {
        int n = 0;
        for (char16_t c : text) n += c == u'&' ? 0 : 7;
        return n;
    }
    TBoxSize WrappedTextSize(const WideString& text, int width) const override {
        const int perLine = std::max(width / 7, 1);
        int lines = 1, column = 0, widest = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == u'\r' || text[i] == u'\n') {
                if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                ++i;
                ++lines;
                column = 0;
                continue;
            }
            std::size_t end = i;
            while (end < text.size() && text[end] != u' ' && text[end] != u'\r' && text[end] != u'\n') ++end;
            const int word = static_cast<int>(end - i) + (end < text.size() && text[end] == u' ' ? 1 : 0);
            if (column > 0 && column + word > perLine) {
                ++lines;
                column = 0;
            }
            column += word;
            widest = std::max(widest, std::min(column, perLine));
            i = end + (end < text.size() && text[end] == u' ' ? 1 : 0);
        }
        return {widest * 7, lines * 14};
    }
    int ScreenWidth() const override { return Width; }
    int ScreenHeight() const override { return Height; }
    int CaptionHeight() const override { return Caption; }
};

TExceptBoxInput FullBox(std::initializer_list<int> visible, const WideString& message = u"Boom.") {
    TExceptBoxInput in;
    in.Texts = {u"send bug report",      u"save bug report",     u"print bug report", u"show bug report",
                u"continue application", u"restart application", u"close application"};
    for (int id : visible) in.Visible[id] = true;
    in.Message = message;
    return in;
}

TExceptBoxInput SmallBox(bool details) {
    TExceptBoxInput in = FullBox({});
    in.SmallBox = true;
    in.DetailsButton = details;
    in.Texts[bbContinue] = u"&OK";
    in.Texts[bbShow] = u"&Details";
    return in;
}

} // namespace

TEST(ExceptionBoxLayout, OnlyCloseVisibleIsOneRowOfTwo) {
    FakeMetrics m;
    const TExceptBoxLayout l = LayoutExceptionBox(FullBox({bbClose}), m);
    EXPECT_FALSE(l.Stacked);
    EXPECT_EQ(l.Rows, 2);
    // "close application": 17 x 7 + 39 = 158; needed 166; the message row, then the button row.
    EXPECT_EQ(l.ClientWidth, 166);
    EXPECT_EQ(l.Top, 19);
    EXPECT_EQ(l.Buttons[bbClose], (TBoxRect{6, 45, 154, 22}));
    EXPECT_EQ(l.LinkTop, 71);
    EXPECT_EQ(l.ClientHeight, 84);
    for (int id : {bbSend, bbSave, bbPrint, bbShow, bbContinue, bbRestart}) EXPECT_TRUE(l.Buttons[id].Empty()) << id;
    EXPECT_EQ(l.Message, (TBoxRect{11, 12, 35, 14}));
}

TEST(ExceptionBoxLayout, DefaultButtonsStackBesideTheMessage) {
    FakeMetrics m;
    const TExceptBoxLayout l =
        LayoutExceptionBox(FullBox({bbSend, bbShow, bbContinue, bbRestart, bbClose}, u"An error occurred in the application."), m);
    ASSERT_TRUE(l.Stacked);
    EXPECT_EQ(l.Rows, 3);
    EXPECT_EQ(l.WidestRight, 179);
    // Needed 144 + 144 + 179 + 8; the message (259) and the margin 213 are less.
    EXPECT_EQ(l.ClientWidth, 475);
    // Three in the column: the top moves up by a row, but not above 7.
    EXPECT_EQ(l.Top, 7);
    EXPECT_EQ(l.Buttons[bbContinue], (TBoxRect{294, 7, 175, 22}));
    EXPECT_EQ(l.Buttons[bbRestart], (TBoxRect{294, 33, 175, 22}));
    EXPECT_EQ(l.Buttons[bbClose], (TBoxRect{294, 59, 175, 22}));
    EXPECT_EQ(l.Buttons[bbSend], (TBoxRect{6, 59, 140, 22}));
    EXPECT_EQ(l.Buttons[bbShow], (TBoxRect{150, 59, 140, 22}));
    EXPECT_EQ(l.ClientHeight, 87 + 9 + 2);
    EXPECT_EQ(l.Widest, 179);

    // Continue and close only: continue beside the message, close under it; the top stays.
    const TExceptBoxLayout two = LayoutExceptionBox(FullBox({bbSave, bbContinue, bbClose}), m);
    EXPECT_EQ(two.Rows, 2);
    EXPECT_EQ(two.Top, 19);
    EXPECT_EQ(two.Buttons[bbContinue].Y, 19);
    EXPECT_EQ(two.Buttons[bbClose].Y, 45);
    EXPECT_EQ(two.Buttons[bbSave].Y, 45);
    // Without continue, restart takes the first row.
    EXPECT_EQ(LayoutExceptionBox(FullBox({bbSave, bbRestart, bbClose}), m).Buttons[bbRestart].Y, 19);
}

TEST(ExceptionBoxLayout, OneRowPutsTheRightButtonsAtTheRightEdge) {
    FakeMetrics m;
    const TExceptBoxLayout l = LayoutExceptionBox(FullBox({bbContinue, bbClose}), m);
    EXPECT_FALSE(l.Stacked);
    // 179 + 158 + 8 wide; continue then close, each ending 4 pixels before the next.
    EXPECT_EQ(l.ClientWidth, 345);
    EXPECT_EQ(l.Buttons[bbContinue], (TBoxRect{6, 45, 175, 22}));
    EXPECT_EQ(l.Buttons[bbClose], (TBoxRect{185, 45, 154, 22}));
}

TEST(ExceptionBoxLayout, SmallBoxes) {
    FakeMetrics m;
    // "&OK" measures 53 (< 75) and becomes 79; "&Details" 88.
    const TExceptBoxLayout two = LayoutExceptionBox(SmallBox(true), m);
    EXPECT_EQ(two.ButtonHeight, 23);
    EXPECT_EQ(two.ClientWidth, 221);
    EXPECT_EQ(two.Buttons[bbContinue], (TBoxRect{28, 46, 75, 23}));
    EXPECT_EQ(two.Buttons[bbShow], (TBoxRect{109, 46, 84, 23}));
    EXPECT_EQ(two.LinkTop, 78);
    EXPECT_EQ(two.ClientHeight, 91);

    const TExceptBoxLayout three = LayoutExceptionBox(SmallBox(false), m);
    EXPECT_EQ(three.ClientWidth, 105);
    EXPECT_EQ(three.Buttons[bbContinue], (TBoxRect{15, 46, 75, 23}));
    EXPECT_TRUE(three.Buttons[bbShow].Empty());
    EXPECT_EQ(three.LinkTop, -1);
    EXPECT_EQ(three.ClientHeight, 80);
    // The small box never shows the full box's buttons, whatever the settings say.
    TExceptBoxInput in = SmallBox(false);
    in.Visible.fill(true);
    EXPECT_TRUE(LayoutExceptionBox(in, m).Buttons[bbClose].Empty());
}

TEST(ExceptionBoxLayout, PictureMovesTheMessage) {
    FakeMetrics m;
    TExceptBoxInput in = FullBox({bbClose});
    in.Picture = true;
    const TExceptBoxLayout l = LayoutExceptionBox(in, m);
    EXPECT_EQ(l.Picture, (TBoxRect{9, 10, 32, 32}));
    EXPECT_EQ(l.Top, 31);
    EXPECT_EQ(l.Message, (TBoxRect{51, 18, 35, 14}));
    // A message taller than the picture starts under the margin's top, still right of the picture.
    in.Message = u"one\r\ntwo\r\nthree";
    const TExceptBoxLayout tall = LayoutExceptionBox(in, m);
    EXPECT_EQ(tall.Message, (TBoxRect{51, 12, 35, 42}));
    EXPECT_EQ(tall.Top, 47);
}

TEST(ExceptionBoxLayout, ShownReportWidensAndAddsTheTabs) {
    FakeMetrics m;
    TExceptBoxInput in = FullBox({bbClose});
    in.ShowReport = true;
    const TExceptBoxLayout l = LayoutExceptionBox(in, m);
    EXPECT_EQ(l.ClientWidth, 664);
    EXPECT_EQ(l.LinkTop, 71);
    EXPECT_EQ(l.Tabs, (TBoxRect{5, 82, 655, 485}));
    EXPECT_EQ(l.ClientHeight, 573);
    // A narrow screen narrows the limit, a low one cuts the height (the tabs give way).
    m.Width = 500;
    m.Height = 400;
    const TExceptBoxLayout small = LayoutExceptionBox(in, m);
    EXPECT_EQ(small.ClientWidth, 400);
    EXPECT_EQ(small.ClientHeight, 300);
    EXPECT_EQ(small.Tabs.Y + small.Tabs.H, 294);

    // Grown by the user: the right buttons keep their distance to the edge, the tabs grow.
    const TExceptBoxLayout grown = GrowExceptionBox(l, 764, 673);
    EXPECT_EQ(grown.Buttons[bbClose].X, l.Buttons[bbClose].X + 100);
    EXPECT_EQ(grown.Tabs, (TBoxRect{5, 82, 755, 585}));
    EXPECT_EQ(GrowExceptionBox(l, 10, 10).ClientWidth, 664);
}

TEST(ExceptionBoxLayout, ContinueIsDisabledOnlyWithAnotherWayOut) {
    FakeMetrics m;
    TExceptBoxInput in = FullBox({bbContinue, bbClose});
    in.CanContinue = false;
    EXPECT_TRUE(LayoutExceptionBox(in, m).ContinueDisabled);
    in = FullBox({bbContinue});
    in.CanContinue = false;
    EXPECT_FALSE(LayoutExceptionBox(in, m).ContinueDisabled);
}

TEST(ExceptionBoxLayout, BadInputsStillGiveABox) {
    FakeMetrics m;
    // Every button hidden: the message row and an empty button row, nothing negative.
    const TExceptBoxLayout none = LayoutExceptionBox(FullBox({}), m);
    EXPECT_EQ(none.Rows, 2);
    EXPECT_GT(none.ClientWidth, 0);
    EXPECT_EQ(none.ClientHeight, 19 + 52 + 2 + 11);
    // An empty message and a message of 10,000 characters: the width stays at the limit.
    EXPECT_GT(LayoutExceptionBox(FullBox({bbClose}, u""), m).ClientHeight, 0);
    WideString words;
    for (int i = 0; i < 2000; ++i) words += u"word ";
    const TExceptBoxLayout huge = LayoutExceptionBox(FullBox({bbClose}, words), m);
    EXPECT_LE(huge.ClientWidth, 664);
    EXPECT_EQ(huge.ClientHeight, m.Height - 5 * m.Caption);
    // A screen narrower than its captions.
    m.Width = 50;
    EXPECT_GT(LayoutExceptionBox(FullBox({bbClose}), m).ClientWidth, 0);
}

TEST(ExceptionBoxLayout, SentencesBreakInTheMiddleOfLongMessages) {
    // 60 characters: periods at 9, 20, 31, 50, 56 and 60 (1-based); those at 20 to 50 break.
    const WideString message = u"Abcdefgh. Jklmnopqr. Tuvwxyzab. Defghijklmnopqrst. Xyza. Cd.";
    ASSERT_EQ(message.size(), 60u);
    EXPECT_EQ(BreakMessageSentences(message),
              u"Abcdefgh. Jklmnopqr.\r\nTuvwxyzab.\r\nDefghijklmnopqrst.\r\nXyza. Cd.");
    // 29 characters are left alone.
    EXPECT_EQ(BreakMessageSentences(u"Abcdefghijklmnopqr. Tuvwxyzab"), u"Abcdefghijklmnopqr. Tuvwxyzab");
    EXPECT_EQ(BreakMessageSentences(u""), u"");
}

TEST(ExceptionBoxLayout, CountdownButtonAndFocus) {
    TBoxAutoInput in;
    in.Visible = {true, false, false, true, true, true, false};
    in.AutoCloseDue = true;
    in.AutoRestartDue = true;
    // Close is hidden: restart carries the countdown and the focus.
    EXPECT_EQ(BoxCountdownButton(in), bbRestart);
    EXPECT_EQ(BoxFocusedButton(in, 0), bbRestart);
    in.Visible[bbClose] = true;
    EXPECT_EQ(BoxCountdownButton(in), bbClose);
    // Continue counts down only for an exception that can continue.
    in = TBoxAutoInput{};
    in.Visible.fill(true);
    in.AutoContinue = true;
    in.CanContinue = false;
    EXPECT_EQ(BoxCountdownButton(in), -1);
    EXPECT_EQ(BoxFocusedButton(in, bbSend), bbSend);
    in.CanContinue = true;
    EXPECT_EQ(BoxCountdownButton(in), bbContinue);
}

TEST(ExceptionBoxLayout, CountdownProgress) {
    struct Case {
        std::int64_t t;
        std::int32_t delay;
        int width;
        bool ugly;
        std::int64_t progress;
        bool expired;
    } cases[] = {
        {0, 60, 175, false, 0, false},
        {30000, 60, 175, false, 88, false},
        {60000, 60, 175, false, 175, false},
        {60343, 60, 175, false, 176, true},
        {30000, 60, 175, true, 87, false},
        {61000, 60, 175, true, 172, true},
        // No delay, or a negative one, counts one second.
        {500, 0, 100, false, 50, false},
        {1001, -5, 100, false, 100, false},
        {1006, -5, 100, false, 101, true},
        // Huge delays and times neither overflow nor run backwards.
        {1000000000, std::numeric_limits<std::int32_t>::max(), 1000, false, 0, false},
        {std::numeric_limits<std::int64_t>::max(), 1, 100, false, 109951162778, true},
        {-50, 60, 175, false, 0, false},
    };
    for (const Case& c : cases) {
        const std::int64_t p = BoxCountdownProgress(c.t, c.delay, c.width, c.ugly);
        EXPECT_EQ(p, c.progress) << c.t << " " << c.delay;
        EXPECT_EQ(BoxCountdownExpired(p, c.width, c.ugly), c.expired) << c.t << " " << c.delay;
    }
}

TEST(ExceptionBoxLayout, ClosingTheBox) {
    auto visible = [](std::initializer_list<int> ids) {
        std::array<bool, BoxButtonCount> v{};
        for (int id : ids) v[id] = true;
        return v;
    };
    struct Case {
        bool small;
        int focused;
        bool canContinue;
        std::array<bool, BoxButtonCount> visible;
        TBoxCommand expected;
    } cases[] = {
        {false, 0, true, visible({bbContinue, bbRestart, bbClose}), TBoxCommand::Continue},
        {false, 6, true, visible({bbContinue, bbClose}), TBoxCommand::Close},
        {false, 5, true, visible({bbContinue}), TBoxCommand::Restart},
        {false, 4, false, visible({bbContinue, bbClose}), TBoxCommand::Close},
        {false, 0, false, visible({bbContinue, bbClose}), TBoxCommand::Close},
        {false, 0, false, visible({bbContinue, bbRestart}), TBoxCommand::Restart},
        {false, 0, true, visible({bbRestart, bbClose}), TBoxCommand::Close},
        // Nothing to press: an exception that can continue continues, another one closes.
        {false, 0, true, visible({bbSend}), TBoxCommand::Continue},
        {false, 0, false, visible({}), TBoxCommand::Close},
        {true, 6, true, visible({}), TBoxCommand::Continue},
        {true, 0, false, visible({}), TBoxCommand::Close},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoxCloseCommand({c.small, c.focused, c.canContinue, c.visible}), c.expected)
            << c.small << " " << c.focused << " " << c.canContinue;
    }
    EXPECT_EQ(BoxButtonCommand(bbContinue, false), TBoxCommand::Close);
    EXPECT_EQ(BoxButtonCommand(bbShow, true), TBoxCommand::Show);
    EXPECT_EQ(BoxButtonCommand(BoxPictureId, true), TBoxCommand::None);
}
