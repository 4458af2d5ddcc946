// Assistant items and the placement of a page, with fixed text sizes.
#include <gtest/gtest.h>

#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/nv_layout.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

using testkit::FixedMetrics;

// One item for PageOf to build. An empty Caption or a Spacing of 0 means that property is not set.
struct ItemSpec {
    TNVItemKind Kind;
    const char16_t* Caption = u"";
    int Spacing = 0;
};

// Builds a one-page form and appends items named "ia", "ib", and so on after its three buttons.
// Properties go through ApplyProperty as a page stream would set them.
NVFormPtr PageOf(const std::vector<ItemSpec>& specs) {
    NVFormPtr form = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    int n = 0;
    for (const ItemSpec& s : specs) {
        WideString name = u"i";
        name += static_cast<char16_t>(u'a' + n++);
        NVItemPtr item;
        switch (s.Kind) {
            case TNVItemKind::Button: item = std::make_shared<TNVButton>(name); break;
            case TNVItemKind::Label: item = std::make_shared<TNVLabel>(name); break;
            case TNVItemKind::Edit: item = std::make_shared<TNVEdit>(name); break;
            case TNVItemKind::CheckBox: item = std::make_shared<TNVCheckBox>(name); break;
            case TNVItemKind::Image: item = std::make_shared<TNVImage>(name); break;
        }
        if (*s.Caption != 0) item->ApplyProperty(u"Caption", s.Caption);
        // Spacing is passed as its decimal text, as a stream would carry it.
        if (s.Spacing != 0) item->ApplyProperty(u"Spacing", IntToStrPadW(s.Spacing, 0, u' '));
        form->Append(item);
    }
    return form;
}

// Lays the page out with FixedMetrics, then collects the gap below each item of the page's own,
// from index 3, for the 315-pixel width.
std::vector<int> Gaps(TNVForm& form) {
    FixedMetrics m;
    LayoutNVPage(form, m);
    std::vector<int> gaps;
    for (int k = 0; 3 + k < form.ItemCount(); ++k) gaps.push_back(NVItemGap(form, k, 315, m));
    return gaps;
}

// Traced from the cases: a head label (ending in ":" or "?") gets 4 before its item. Items of
// different kinds get 12. Buttons get 4 between them, edits 6, and labels, images and check boxes
// 8. A label-edit pair followed by another label-edit pair gets 8 instead of 12. A head label that
// wraps counts as a plain label. The last item gets 0 unless Spacing sets it.
TEST(NVPlacement, GapsFollowKindsAndHeadLabels) {
    using K = TNVItemKind;
    struct Case {
        const char* What;
        std::vector<ItemSpec> Items;
        std::vector<int> Gaps;
    };
    const Case cases[] = {
        {"head labels over edits: 8 between the pair",
         {{K::Label, u"Name:"}, {K::Edit}, {K::Label, u"E-mail:"}, {K::Edit}, {K::CheckBox, u"Remember"}},
         {4, 8, 4, 12, 0}},
        {"same kinds", {{K::Button}, {K::Button}, {K::Edit}, {K::Edit}, {K::CheckBox}, {K::CheckBox}}, {4, 12, 6, 12, 8, 0}},
        {"labels and images", {{K::Label, u"Text."}, {K::Label, u"More."}, {K::Image}, {K::Image}}, {8, 12, 8, 0}},
        {"a question heads too", {{K::Label, u"Why?"}, {K::CheckBox, u"Because"}}, {4, 0}},
        {"a head label too wide for one line is none",
         {{K::Label, u"A caption that runs on and on, well past the page's width of 315 pixels:"}, {K::Edit}},
         {12, 0}},
        {"the pair rule needs the same kind after the second head",
         {{K::Label, u"Name:"}, {K::Edit}, {K::Label, u"Remember:"}, {K::CheckBox}},
         {4, 12, 4, 0}},
        {"spacing wins, also on the last item", {{K::Label, u"Name:", 20}, {K::Edit, u"", 3}}, {20, 3}},
    };
    for (const Case& c : cases) {
        NVFormPtr form = PageOf(c.Items);
        EXPECT_EQ(Gaps(*form), c.Gaps) << c.What;
    }
}

TEST(NVPlacement, ItemsAreMeasuredAndStacked) {
    using K = TNVItemKind;
    NVFormPtr form = PageOf({{K::Label, u"Name:"}, {K::Edit}, {K::CheckBox, u"Remember"}, {K::Button, u"Go"}, {K::Image}});
    FixedMetrics m;
    // Items start at x 21 and stack from y 40. The label starts 2 higher, at 38, and is 13 high.
    // The edit follows 4 below it at 55, and each change of kind adds 12, giving 86, 111 and 146.
    const TNVPageLayout layout = LayoutNVPage(*form, m);
    ASSERT_EQ(layout.Width, 315);
    // label: 2 up from 40, page width - 46 wide; edit: "Gg" high + 2, with its 2-pixel frame
    EXPECT_EQ(form->Item(3)->Rect, (TNVRect{21, 38, 21 + 269, 38 + 13}));
    EXPECT_EQ(form->Item(4)->Rect, (TNVRect{21, 55, 21 + 273, 55 + 19}));
    // check box: caption + mark + 8, at least the mark high; after the edit (other kind) 12
    EXPECT_EQ(form->Item(5)->Rect, (TNVRect{21, 86, 21 + 48 + 13 + 8, 86 + 13}));
    // button among the items: caption + 32, at least 70; text + 10 high
    EXPECT_EQ(form->Item(6)->Rect, (TNVRect{21, 111, 21 + 70, 111 + 23}));
    // an image without file or bitmap is 32 x 32 (plus nothing: neither clickable nor bordered)
    EXPECT_EQ(form->Item(7)->Rect, (TNVRect{21, 146, 53, 178}));
    EXPECT_EQ(layout.Height, 32 + 178 + 33);
    EXPECT_EQ(layout.Panel, (TNVRect{8, 25, 306, layout.Height - 32 - 9 - 10}));
}

// A page with only its buttons and a short message takes MinPageWidth, 315 here. Owner-drawn
// buttons are at least 85 wide and 32 high. Continue sits at x 8 and Skip 8 to its right, while
// Cancel ends 8 from the right edge.
TEST(NVPlacement, PageWidthAndButtons) {
    FixedMetrics m;
    // Only the three buttons and a short message: the least width.
    NVFormPtr plain = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    plain->SetMessage(u"Hello");
    TNVPageLayout l = LayoutNVPage(*plain, m);
    EXPECT_EQ(l.Width, MinPageWidth);
    EXPECT_EQ(l.Height, 32 + 40 + 33);
    // Owner-drawn: at least 85 wide; Continue, Skip, then Cancel at the right.
    EXPECT_EQ(l.Buttons[0].Rect, (TNVRect{8, 64, 93, 96}));
    EXPECT_EQ(l.Buttons[1].Rect, (TNVRect{101, 64, 186, 96}));
    EXPECT_EQ(l.Buttons[2].Rect, (TNVRect{315 - 85 - 8, 64, 315 - 8, 96}));
    plain->ContinueButton()->SetCaption(WideString(20, u'w'));  // 20 x 8 + 20
    // The button grows with its caption: 20 letters at 8 pixels each plus 20 gives 180.
    EXPECT_EQ(LayoutNVPage(*plain, m).Buttons[0].Rect.Width(), 180);
    EXPECT_TRUE(l.PageNumbers.empty());

    // A long message with three pages: message width + 3 x 19 + 36; numbers 19 apart at the right.
    NVFormPtr longer = TNVForm::Create(nullptr, 3, 2, nullptr, "", u"t");
    longer->SetMessage(WideString(40, u'x'));
    l = LayoutNVPage(*longer, m);
    EXPECT_EQ(l.Width, 40 * 9 + 3 * 19 + 36);
    ASSERT_EQ(l.PageNumbers.size(), 3u);
    EXPECT_EQ(l.PageNumbers[1].Left - l.PageNumbers[0].Left, PageNumberStep);
    EXPECT_LE(l.PageNumbers[2].Right, l.Width - 8);

    // Plain Continue and Cancel without Skip: Cancel right, Continue 8 left of it; 23 high.
    NVFormPtr windowsLook = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    // NoOwnerDraw takes both "True" and "yes", and Visible "0" hides Skip. Such plain buttons are
    // 75 x 23 with 9 below them, and MinWidth raises the width to 400.
    windowsLook->ContinueButton()->ApplyProperty(u"NoOwnerDraw", u"True");
    windowsLook->CancelButton()->ApplyProperty(u"NoOwnerDraw", u"yes");
    windowsLook->SkipButton()->ApplyProperty(u"Visible", u"0");
    windowsLook->ApplyFormProperty(u"MinWidth", u"400");
    l = LayoutNVPage(*windowsLook, m);
    EXPECT_EQ(l.Width, 400);
    EXPECT_EQ(l.Buttons[2].Rect, (TNVRect{400 - 75 - 8, l.Height - 23 - 9, 400 - 8, l.Height - 9}));
    EXPECT_EQ(l.Buttons[0].Rect.Right, l.Buttons[2].Rect.Left - 8);
    EXPECT_FALSE(l.Buttons[1].Visible);
    EXPECT_EQ(l.Height, 23 + 40 + 33);
}

TEST(NVItems, PropertiesFromTexts) {
    // The accepted texts are "yes" and "true" in any case, and exactly "1". Leading blanks, "01",
    // "y" and other numbers are false.
    for (const char16_t* yes : {u"yes", u"TRUE", u"True", u"1"}) EXPECT_TRUE(NVBoolValue(yes)) << WideToUtf8(yes);
    for (const char16_t* no : {u"", u"no", u"01", u" 1", u"y", u"false", u"2"}) EXPECT_FALSE(NVBoolValue(no));

    TNVButton button(u"HelpBtn");
    // Property names compare exactly, so "caption" in lower case changes nothing and the caption
    // still falls back to the name.
    EXPECT_EQ(button.Caption(), u"HelpBtn");  // an empty caption shows the name
    button.ApplyProperty(u"caption", u"ignored: names compare exactly");
    EXPECT_EQ(button.Caption(), u"HelpBtn");

    TNVEdit edit(u"E");
    // %LF% in either case becomes CR LF.
    edit.ApplyProperty(u"Text", u"one%LF%two%lf%");
    EXPECT_EQ(edit.Text(), u"one\r\ntwo\r\n");
    edit.ApplyProperty(u"OutputType", u"otOWNSECTION");
    // OwnSection needs more than one line, so a single-line edit reports Header. Once Lines is 3,
    // the OwnSection set before shows through.
    EXPECT_EQ(edit.OutputType(), TNVOutputType::Header);  // one line: always the header
    edit.ApplyProperty(u"Lines", u"3");
    EXPECT_EQ(edit.OutputType(), TNVOutputType::OwnSection);
    EXPECT_TRUE(edit.Colored());
    EXPECT_TRUE(edit.Valid());
    // The text color follows Valid while Colored is on; with Colored off it is 0.
    EXPECT_EQ(edit.TextColor(), 0x008000u);
    edit.ApplyProperty(u"Valid", u"no");
    EXPECT_EQ(edit.TextColor(), 0x800000u);
    edit.ApplyProperty(u"Colored", u"0");
    EXPECT_EQ(edit.TextColor(), 0x000000u);

    TNVEdit single(u"S");
    single.SetOutputType(TNVOutputType::OwnSection);
    EXPECT_EQ(single.OutputType(), TNVOutputType::Header);

    TNVCheckBox check(u"C");
    // A check box also takes "Text" as its caption.
    check.ApplyProperty(u"Text", u"Also a caption");
    check.ApplyProperty(u"Checked", u"Yes");
    EXPECT_EQ(check.Caption(), u"Also a caption");
    EXPECT_TRUE(check.Checked());
}

// Each edit line is 13 high, plus 2 and a 4-pixel frame. Lines from a stream are held to
// 1..MaxEditLines, so -5 and a value past the int range give one line. Text that is no number
// leaves the default of one line, 19 high.
TEST(NVItems, StreamNumbersAreHeldToSizes) {
    FixedMetrics m;
    struct Case {
        const char16_t* Lines;
        int Height;
    } cases[] = {{u"100000", 13 * MaxEditLines + 2 + 4}, {u"-5", 13 + 2 + 4}, {u"2147483648", 13 + 2 + 4}, {u"x", 19}};
    for (const Case& c : cases) {
        TNVEdit edit(u"E");
        edit.ApplyProperty(u"Lines", c.Lines);
        int y = 0;
        edit.Place(0, y, 315, m);
        EXPECT_EQ(y, c.Height) << WideToUtf8(c.Lines);
    }
    // A negative width falls back to the default of 32. The height is held to a third of the
    // 768-pixel screen, 256. Clickable and Border add 6 and 2, which puts the picture at x 25, y
    // 4.
    TNVImage image(u"I");
    image.ApplyProperty(u"Width", u"-400");
    image.ApplyProperty(u"Height", u"999999999");
    image.ApplyProperty(u"Clickable", u"1");
    image.ApplyProperty(u"Border", u"1");
    int y = 0;
    image.Place(21, y, 315, m);
    // width back to its default, height held to a third of the screen; 6 + 2 of frames
    EXPECT_EQ(image.Width(), 32 + 8);
    EXPECT_EQ(image.Height(), 768 / 3 + 8);
    EXPECT_EQ(image.PictureRect(), (TNVRect{25, 4, 25 + 32, 4 + 256}));
}

// The asked 400 x 300 is held to 256 high. Fitting the 1280 x 1024 bitmap keeps its 5:4 shape,
// giving 320 x 256 plus the 6-pixel frame. The loop shows that placing again gives the same size
// rather than shrinking further.
TEST(NVItems, ImagesFitTheirPlace) {
    FixedMetrics m;
    NVBitmapPtr wide = CreateNVBitmap(1280, 1024);
    ASSERT_TRUE(wide);
    TNVImage image(u"I");
    image.ApplyProperty(u"Width", u"400");
    image.ApplyProperty(u"Height", u"300");
    image.ApplyProperty(u"Clickable", u"yes");
    image.SetBitmap(wide);
    EXPECT_EQ(image.Bitmap(), wide);  // not placed yet: taken as it is
    for (int run = 0; run < 2; ++run) {  // placed anew on each run of the page, same size
        int y = 40;
        image.Place(21, y, 500, m);
        // 400 x 300 asked, a third of the 768-pixel screen allowed: 320 x 256 keeps the aspect
        EXPECT_EQ(image.Width(), 320 + 6);
        EXPECT_EQ(image.Height(), 256 + 6);
    }
    // A bitmap set later is shrunk into the picture area; a smaller one is kept.
    image.SetBitmap(CreateNVBitmap(800, 800));
    EXPECT_EQ(image.Bitmap()->Width(), 256);
    EXPECT_EQ(image.Bitmap()->Height(), 256);
    NVBitmapPtr small = CreateNVBitmap(10, 10);
    image.SetBitmap(small);
    EXPECT_EQ(image.Bitmap(), small);
    // The page width limits it: 315 - 6 - 42.
    TNVImage narrow(u"N");
    narrow.ApplyProperty(u"Clickable", u"yes");
    narrow.SetBitmap(CreateNVBitmap(1280, 100));
    int y = 0;
    narrow.Place(21, y, 315, m);
    EXPECT_EQ(narrow.Bitmap()->Width(), 315 - 6 - 42);
}

// Continue is allowed when the edit is optional, or when it is valid and has text. The appended
// label never changes the outcome.
TEST(NVItems, ContinueRule) {
    struct Case {
        bool Optional, Valid;
        const char16_t* Text;
        bool Allows;
    } cases[] = {
        {true, true, u"", true},   {true, false, u"x", true},  {false, true, u"x", true},
        {false, true, u"", false}, {false, false, u"x", false},
    };
    for (const Case& c : cases) {
        NVFormPtr form = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
        auto edit = std::make_shared<TNVEdit>(u"E");
        edit->ApplyProperty(u"Optional", c.Optional ? u"1" : u"0");
        edit->ApplyProperty(u"Valid", c.Valid ? u"1" : u"0");
        edit->ApplyProperty(u"Text", c.Text);
        form->Append(edit);
        form->Append(std::make_shared<TNVLabel>(u"L"));
        // CheckContinue runs after the items are appended. Only ControlEnabled follows the rule;
        // Enabled stays true, because the check holds the button off without disabling it.
        form->CheckContinue();
        EXPECT_EQ(edit->AllowsContinue(), c.Allows);
        EXPECT_EQ(form->ContinueButton()->ControlEnabled(), c.Allows);
        EXPECT_TRUE(form->ContinueButton()->Enabled());  // force-disabled, not disabled
    }
    // Changes re-check it.
    NVFormPtr form = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    auto edit = std::make_shared<TNVEdit>(u"E");
    form->Append(edit);
    form->CheckContinue();
    EXPECT_FALSE(form->ContinueButton()->ControlEnabled());
    edit->SetText(u"now");
    EXPECT_TRUE(form->ContinueButton()->ControlEnabled());
    edit->SetValid(false);
    EXPECT_FALSE(form->ContinueButton()->ControlEnabled());
    edit->SetOptional(true);
    EXPECT_TRUE(form->ContinueButton()->ControlEnabled());
}

} // namespace
} // namespace txdv::vel
