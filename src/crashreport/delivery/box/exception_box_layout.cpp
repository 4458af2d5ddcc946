/*
 * Computes the exception box's geometry from the input and an injected metrics interface alone,
 * and answers the box's decisions that need no window. LayoutExceptionBox measures the visible
 * buttons and picks the stacked or one-row arrangement. It then wraps the message within a width
 * bounded by the screen, places the buttons, link line and report tabs, and clips the height to
 * the screen. GrowExceptionBox starts from that result when the user enlarges the client. The
 * countdown, focus and command functions share only the button ids with the layout.
 */
#include "crashreport/delivery/box/exception_box_layout.h"

#include <algorithm>

namespace txdv::vel {

namespace {

constexpr int kWidthLimit = 664;
constexpr int kReportHeight = 491;

bool IsRight(int id) { return id == bbContinue || id == bbRestart || id == bbClose; }

} // namespace

WideString BreakMessageSentences(const WideString& message) {
    const std::size_t length = message.size();
    // Messages of 29 characters or fewer come back whole, and for longer ones length - 10 below
    // stays positive.
    if (length <= 29) return message;
    WideString out;
    out.reserve(length + 8);
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t position = i + 1;
        // Position is 1-based. With length 40, a period at position 25 followed by a space becomes
        // ".\r\n" and ++i drops the space. A period at position 35 stays, since 35 > 30.
        if (message[i] == u'.' && i + 1 < length && message[i + 1] == u' ' && position >= 20 &&
            position <= length - 10) {
            out += u".\r\n";
            ++i;
            continue;
        }
        out += message[i];
    }
    return out;
}

TExceptBoxLayout LayoutExceptionBox(const TExceptBoxInput& in, const IExceptBoxMetrics& metrics) {
    TExceptBoxLayout l;
    l.ButtonHeight = in.SmallBox ? 23 : (in.UglyBtns ? 26 : 22);
    const int h = l.ButtonHeight;

    std::array<bool, BoxButtonCount> visible = in.Visible;
    if (in.SmallBox) {
        // The small box ignores in.Visible: only continue (its OK) and show (its details, when
        // DetailsButton is set) appear.
        visible.fill(false);
        visible[bbContinue] = true;
        visible[bbShow] = in.DetailsButton;
    }
    for (int id = 0; id < BoxButtonCount; ++id) {
        l.Widths[id] = visible[id] ? metrics.TextWidth(in.Texts[id]) + 39 : 0;
        // A narrow small-box button is widened: text width 30 gives 69, which is raised to 79,
        // while text width 37 gives 76 and stays.
        if (in.SmallBox && visible[id] && l.Widths[id] < 75) l.Widths[id] = 79;
    }
    const auto& w = l.Widths;
    l.WidestRight = std::max({w[bbContinue], w[bbRestart], w[bbClose]});
    l.Widest = *std::max_element(w.begin(), w.end());

    const int rightCount = int(visible[bbContinue]) + int(visible[bbRestart]) + int(visible[bbClose]);
    const bool anyLeft = visible[bbSend] || visible[bbSave] || visible[bbPrint] || visible[bbShow];
    // Stacking needs the full box, at least two right-hand buttons and at least one left one. Rows
    // is 3 only when all three right-hand buttons show.
    l.Stacked = !in.SmallBox && rightCount > 1 && anyLeft;
    l.Rows = std::max(rightCount, 2);

    int needed = 0;
    int margin = 20;
    if (in.SmallBox) {
        needed = w[bbContinue] + 26 + (in.DetailsButton ? w[bbShow] + 28 : 0);
    } else if (l.Stacked) {
        needed = w[bbSend] + w[bbSave] + w[bbPrint] + w[bbShow] + l.WidestRight + 8;
        margin = l.WidestRight + 34;
    } else {
        for (int id = 0; id < BoxButtonCount; ++id) needed += w[id];
        needed += 8;
    }
    if (in.Picture) {
        margin += 40;
        l.Picture = {9, 10, 32, 32};
    }

    const int limit = std::min(kWidthLimit, metrics.ScreenWidth() - 5 * metrics.CaptionHeight());
    // The message wraps within the wider of needed and limit, less the margin, and never below 1.
    // For example, needed 500, limit 664 and margin 20 wrap within 644.
    const TBoxSize text = metrics.WrappedTextSize(in.Message, std::max(std::max(needed, limit) - margin, 1));
    l.ClientWidth = std::max(text.W + margin, needed);
    if (!in.SmallBox && in.ShowReport) l.ClientWidth = std::max(l.ClientWidth, limit);

    // A message under 26 high sits beside the picture at Top 31 and is centred on 26: height 16
    // gives y = 12 + 5 = 17.
    const bool besidePicture = in.Picture && text.H < 26;
    l.Top = besidePicture ? 31 : text.H + 5;
    // With three stacked right buttons the column rises one row (h + 4), but never above 7: h 22
    // and Top 45 give 19.
    if (l.Stacked && rightCount == 3) l.Top = std::max(l.Top - (h + 4), 7);
    // Beside the picture the message starts right of it, also when it is taller than the picture.
    if (besidePicture) l.Message = {51, 12 + (26 - text.H) / 2, text.W, text.H};
    else l.Message = {in.Picture ? 51 : 11, 12, text.W, text.H};

    auto rowY = [&](int row) { return l.Top + row * (h + 4); };
    auto place = [&](int id, int x, int row, int width) { l.Buttons[id] = {x, rowY(row), width - 4, h}; };

    if (in.SmallBox) {
        const int ok = w[bbContinue];
        // Centres OK, and details when present. Client 200 and OK 79 without details give x = (200
        // + 4 - 79) / 2 = 62.
        const int x = in.DetailsButton ? (l.ClientWidth + 2 - ok - w[bbShow]) / 2 : (l.ClientWidth + 4 - ok) / 2;
        place(bbContinue, x, 1, ok);
        if (in.DetailsButton) place(bbShow, x + ok + 2, 1, w[bbShow]);
        l.ClientHeight = l.Top + 2 * h + 15;
    } else {
        int x = 6;
        for (int id : {bbSend, bbSave, bbPrint, bbShow}) {
            if (!visible[id]) continue;
            place(id, x, l.Rows - 1, w[id]);
            x += w[id];
        }
        if (l.Stacked) {
            const int column = l.ClientWidth - l.WidestRight - 2;
            if (visible[bbContinue]) place(bbContinue, column, 0, l.WidestRight);
            // Restart takes row 0 when continue is hidden, and close always takes the last row. So
            // with only restart and close they fill rows 0 and 1.
            if (visible[bbRestart]) place(bbRestart, column, visible[bbContinue] ? 1 : 0, l.WidestRight);
            if (visible[bbClose]) place(bbClose, column, l.Rows - 1, l.WidestRight);
        } else {
            x = l.ClientWidth - (w[bbContinue] + w[bbRestart] + w[bbClose]) - 2;
            for (int id : {bbContinue, bbRestart, bbClose}) {
                if (!visible[id]) continue;
                place(id, x, 1, w[id]);
                x += w[id];
            }
        }
        l.ClientHeight = l.Top + (h + 4) * l.Rows + 2;
        // Continue stays enabled when it is the only right button. Its click then gives Close
        // through BoxButtonCommand when the exception cannot continue.
        l.ContinueDisabled = visible[bbContinue] && !in.CanContinue && (visible[bbRestart] || visible[bbClose]);
    }

    if (!in.SmallBox || in.DetailsButton) {
        l.LinkTop = l.ClientHeight - 2;
        l.ClientHeight += in.ShowReport && !in.SmallBox ? 9 : 11;
    }
    if (!in.SmallBox && in.ShowReport) {
        const int tabsTop = l.ClientHeight;
        l.ClientHeight += kReportHeight;
        l.Tabs = {5, tabsTop, l.ClientWidth - 9, l.ClientHeight - 6 - tabsTop};
    }
    const int maxHeight = metrics.ScreenHeight() - 5 * metrics.CaptionHeight();
    // A non-positive maxHeight turns clipping off. Any overflow is taken from the tabs only, and
    // the other rectangles keep their places.
    if (maxHeight > 0 && l.ClientHeight > maxHeight) {
        const int cut = l.ClientHeight - maxHeight;
        l.ClientHeight = maxHeight;
        if (!l.Tabs.Empty()) l.Tabs.H = std::max(l.Tabs.H - cut, 0);
    }
    return l;
}

TExceptBoxLayout GrowExceptionBox(const TExceptBoxLayout& layout, int width, int height) {
    TExceptBoxLayout l = layout;
    // Smaller sizes clamp to 0, so shrinking returns the layout unchanged. The message, picture,
    // left buttons and link line never move here.
    const int dx = std::max(width - layout.ClientWidth, 0);
    const int dy = std::max(height - layout.ClientHeight, 0);
    for (int id = 0; id < BoxButtonCount; ++id)
        if (IsRight(id) && !l.Buttons[id].Empty()) l.Buttons[id].X += dx;
    if (l.Tabs.W > 0) {
        l.Tabs.W += dx;
        l.Tabs.H += dy;
    }
    l.ClientWidth += dx;
    l.ClientHeight += dy;
    return l;
}

int BoxCountdownButton(const TBoxAutoInput& in) {
    if (in.AutoCloseDue && in.Visible[bbClose]) return bbClose;
    if (in.AutoRestartDue && in.Visible[bbRestart]) return bbRestart;
    if (in.AutoContinue && in.Visible[bbContinue] && in.CanContinue) return bbContinue;
    return -1;
}

int BoxFocusedButton(const TBoxAutoInput& in, int focusedSetting) {
    const int countdown = BoxCountdownButton(in);
    return countdown >= 0 ? countdown : focusedSetting;
}

std::int64_t BoxCountdownProgress(std::int64_t elapsedMs, std::int32_t delaySeconds, int width, bool uglyBtns) {
    const std::int64_t d = delaySeconds <= 0 ? 1 : delaySeconds;
    const std::int64_t t = std::clamp<std::int64_t>(elapsedMs, 0, std::int64_t{1} << 40);
    // Rounded to nearest by adding half the divisor. With a 30 s delay at 15000 ms and width 100,
    // plain gives (1500000 + 15000) / 30000 = 50, and ugly gives (15000 * 89 + 15000) / 30000 + 5
    // = 50.
    if (uglyBtns) return (t * (width - 11) + d * 500) / (d * 1000) + 5;
    return (t * width + d * 500) / (d * 1000);
}

bool BoxCountdownExpired(std::int64_t progress, int width, bool uglyBtns) {
    // Expiry needs progress past the width, so the click comes slightly after the full delay has
    // run.
    return uglyBtns ? progress > width - 6 : progress > width;
}

TBoxCommand BoxButtonCommand(int id, bool canContinue) {
    switch (id) {
    case bbSend: return TBoxCommand::Send;
    case bbSave: return TBoxCommand::Save;
    case bbPrint: return TBoxCommand::Print;
    case bbShow: return TBoxCommand::Show;
    case bbContinue: return canContinue ? TBoxCommand::Continue : TBoxCommand::Close;
    case bbRestart: return TBoxCommand::Restart;
    case bbClose: return TBoxCommand::Close;
    default: return TBoxCommand::None;
    }
}

TBoxCommand BoxCloseCommand(const TBoxCloseInput& in) {
    if (!in.SmallBox) {
        if (in.FocusedBtn == bbContinue) return BoxButtonCommand(bbContinue, in.CanContinue);
        if (in.FocusedBtn == bbRestart) return TBoxCommand::Restart;
        if (in.FocusedBtn == bbClose) return TBoxCommand::Close;
        if (in.Visible[bbContinue] && in.CanContinue) return TBoxCommand::Continue;
        if (in.Visible[bbClose]) return TBoxCommand::Close;
        if (in.Visible[bbRestart]) return TBoxCommand::Restart;
    }
    return in.CanContinue ? TBoxCommand::Continue : TBoxCommand::Close;
}

} // namespace txdv::vel
