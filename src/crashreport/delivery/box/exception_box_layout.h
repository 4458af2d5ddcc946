#pragma once
// Where everything of the exception box goes, from measured texts alone: the message, the picture,
// the seven command buttons (stacked beside the message or in one row below it), the small box's OK
// and details buttons, the link line and the tabs of the shown report. Also the box's small rules
// that need no window: which button gets the focus and the countdown, how far the countdown has
// run, what closing the box and each button mean. The Qt dialog only draws what these say.
#include <array>
#include <cstdint>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The command buttons by id (the id is also what each button carries).
enum TBoxButton : int { bbSend = 0, bbSave = 1, bbPrint = 2, bbShow = 3, bbContinue = 4, bbRestart = 5, bbClose = 6 };
inline constexpr int BoxButtonCount = 7;
// The id a disabled continue button carries, and the picture's.
inline constexpr int BoxDisabledContinueId = 7;
inline constexpr int BoxPictureId = 8;

struct TBoxRect {
    int X = 0, Y = 0, W = 0, H = 0;
    bool Empty() const { return W <= 0 || H <= 0; }
    friend bool operator==(const TBoxRect&, const TBoxRect&) = default;
};

struct TBoxSize {
    int W = 0, H = 0;
};

// Text measurement in the box's dialog font and the screen the box is shown on.
class IExceptBoxMetrics {
public:
    virtual ~IExceptBoxMetrics() = default;
    // Width of a one-line text; an "&" marks the next character (as on a button) and takes no room.
    virtual int TextWidth(const WideString& text) const = 0;
    // Size of a text broken into lines at word boundaries (and at its line breaks) within width.
    virtual TBoxSize WrappedTextSize(const WideString& text, int width) const = 0;
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    // Height of a window caption.
    virtual int CaptionHeight() const = 0;
};

struct TExceptBoxInput {
    bool SmallBox = false;
    // Small box: with the details button (mode 2), or with OK alone (mode 3).
    bool DetailsButton = true;
    // By button id; in the small box the continue entry is OK and the show entry is details.
    std::array<WideString, BoxButtonCount> Texts;
    std::array<bool, BoxButtonCount> Visible{};
    WideString Message;
    // The module carries the "VEIBIG" picture.
    bool Picture = false;
    bool UglyBtns = false;
    // A full box that shows the report below its buttons.
    bool ShowReport = false;
    bool CanContinue = true;
};

struct TExceptBoxLayout {
    int ButtonHeight = 0;
    // Each button's measured width (text + 39; 0 when invisible): what the layout counts with.
    std::array<int, BoxButtonCount> Widths{};
    // Each button's rectangle (empty when invisible).
    std::array<TBoxRect, BoxButtonCount> Buttons;
    // Continue is visible but cannot be used (the exception cannot continue, restart or close exist).
    bool ContinueDisabled = false;
    bool Stacked = false;
    int Rows = 0;
    int Top = 0;
    int WidestRight = 0;
    // The widest button: the width the buttons are drawn in.
    int Widest = 0;
    TBoxRect Picture;
    TBoxRect Message;
    int ClientWidth = 0;
    int ClientHeight = 0;
    // Top of the link line; -1 for a box without one (the small box with OK alone).
    int LinkTop = -1;
    // The tabs of the shown report (empty when the report is not shown).
    TBoxRect Tabs;
};

// ". " pairs whose period stands at 1-based positions 20 to length - 10 become "." CR LF, in
// messages longer than 29 characters, so sentences break onto lines.
WideString BreakMessageSentences(const WideString& message);

// Places the box. Sizes from the metrics are taken as they come; the result never has a negative
// row (a box without continue, restart and close still has its message row and its button row).
TExceptBoxLayout LayoutExceptionBox(const TExceptBoxInput& in, const IExceptBoxMetrics& metrics);

// The layout after the user resized the box to a client of width x height: continue, restart and
// close keep their distance to the right edge, the tabs grow with the box. Never smaller than laid out.
TExceptBoxLayout GrowExceptionBox(const TExceptBoxLayout& layout, int width, int height);

// What decides the focused and the countdown button.
struct TBoxAutoInput {
    bool AutoCloseDue = false;    // "AutoClose" passes the automatic-action check
    bool AutoRestartDue = false;  // "AutoRestart" passes it
    bool AutoContinue = false;
    bool CanContinue = true;
    std::array<bool, BoxButtonCount> Visible{};
};

// The button that takes the automatic action: close, else restart, else continue (only for an
// exception that can continue); -1 when none.
int BoxCountdownButton(const TBoxAutoInput& in);
// "FocusedBtn" as the full box sets it before the layout: the countdown button, else the setting.
int BoxFocusedButton(const TBoxAutoInput& in, int focusedSetting);

// The countdown's filled width after elapsedMs of delaySeconds on a button whose client is width
// wide (flat buttons with "UglyBtns" keep a 5-pixel frame). A delay of 0 or less counts as 1 second.
std::int64_t BoxCountdownProgress(std::int64_t elapsedMs, std::int32_t delaySeconds, int width, bool uglyBtns);
// The countdown has run out: the button is clicked.
bool BoxCountdownExpired(std::int64_t progress, int width, bool uglyBtns);

// What the box asks the exception object to do.
enum class TBoxCommand { None, Send, Save, Print, Show, Continue, Restart, Close };

// A click on the button with id (or Enter on it). Continue on an exception that cannot continue closes.
TBoxCommand BoxButtonCommand(int id, bool canContinue);

// Closing the box (its close box, Escape): by "FocusedBtn" in the full box (4 continue, 5 restart,
// 6 close), else continue when that button exists and the exception can continue, else close, else
// restart when those buttons exist. When nothing applies (the small box, a full box without any of
// the three) the box continues an exception that can continue and closes the program otherwise,
// so it can always be left.
struct TBoxCloseInput {
    bool SmallBox = false;
    int FocusedBtn = 0;
    bool CanContinue = true;
    std::array<bool, BoxButtonCount> Visible{};
};
TBoxCommand BoxCloseCommand(const TBoxCloseInput& in);

} // namespace txdv::vel
