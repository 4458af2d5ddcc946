#pragma once
// The exception box: a top-most dialog with the message, an optional picture, the command buttons
// (owner-drawn in the full box, one of them perhaps counting down), a link line, and with the
// report shown the details pages. Everything is placed by LayoutExceptionBox; the box only draws
// and routes clicks and keys to the exception. It lives on the GUI thread; other threads reach it
// through PostExceptBoxMessage.
#include <cstdint>
#include <functional>

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "crashreport/delivery/box/exception_box_layout.h"
#include "crashreport/delivery/box/exception_box_subject.h"

namespace txdv::vel {

class TDetailsView;

// Milliseconds of a steady clock; the countdown reads it.
using TBoxClock = std::function<std::int64_t()>;
std::int64_t BoxSteadyClock();

// The messages other threads post to a box.
enum TExceptBoxMessage : int {
    ExceptBoxDetails = 1801,  // the report grew: rebuild the tabs and the page
    ExceptBoxReshow = 1802,   // as the show button: action 9, then the box comes back with the report
    ExceptBoxClose = 1803,    // close the box
    ExceptBoxNull777 = 777,   // the null message with 777, 777: close the box
};
// Posts to the box with that window handle (any thread); false when there is no such box.
bool PostExceptBoxMessage(TBoxWindow window, int message);
// The same, but on the GUI thread a box of this process handles it before the call returns; from
// other threads, and for a box of the helper process, it is posted.
bool SendExceptBoxMessage(TBoxWindow window, int message);
// The box that is open (here or shown by the helper process for this one), or 0.
TBoxWindow FindExceptBoxWindow();
// A box shown elsewhere (by the helper process): posts to its handle go to post. Gives the handle:
// a hidden stand-in widget when one is free (see PrepareHelperBoxHandles), else an odd number.
TBoxWindow RegisterBoxWindow(std::function<void(int)> post);
// Makes count hidden widgets (on the GUI thread) whose addresses serve as handles of helper boxes,
// so code that takes a box handle as the parent of its windows gets a widget.
void PrepareHelperBoxHandles(int count);
void UnregisterBoxWindow(TBoxWindow window);

// Where the link line leads: a help page shipped with the program (see ExceptBoxHelpUrl).
extern const char16_t ExceptBoxLinkText[];
QString ExceptBoxHelpUrl();
// Opens the link (the desktop's handler by default; tests put their own).
void SetExceptBoxLinkOpener(std::function<void(const QString&)> opener);

// Measures in the box's dialog font on the screen the box goes to.
class TQtBoxMetrics final : public IExceptBoxMetrics {
public:
    explicit TQtBoxMetrics(const QFont& font);
    int TextWidth(const WideString& text) const override;
    TBoxSize WrappedTextSize(const WideString& text, int width) const override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    int CaptionHeight() const override;

private:
    QFont Font;
};

// A command button of the full box: raised (or flat with "UglyBtns"), with the countdown's
// progress filled in.
class TBoxCommandButton final : public QPushButton {
public:
    TBoxCommandButton(const QString& text, bool flat, QWidget* parent);
    void SetProgress(int width);
    int Progress() const { return Filled; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool Flat;
    int Filled = -1;
};

class TExceptionBox final : public QDialog {
public:
    // Builds and shows the box (beep: with a beep first; details: the small box's details button;
    // small: the small box). The clock drives the countdown (a steady clock when empty).
    TExceptionBox(IExceptBoxSubject& subject, bool beep, bool details, bool small, TBoxClock clock = {});
    ~TExceptionBox() override;

    TBoxWindow Window() const { return reinterpret_cast<TBoxWindow>(this); }
    const TExceptBoxLayout& Layout() const { return Geometry; }
    const TBoxSettings& Settings() const { return Box; }
    // The show button was used: the loop brings the box back with the report.
    bool Reshow() const { return ReshowWanted; }
    // By button id; null for a button the box does not have.
    QPushButton* Button(int id) const { return id >= 0 && id < BoxButtonCount ? Buttons[id] : nullptr; }
    QWidget* Picture() const { return PictureButton; }
    TDetailsView* Details() const { return DetailsWidget; }
    int CountdownButton() const { return Countdown; }
    bool CountdownRunning() const { return CountdownTimer.isActive(); }
    // One step of the countdown (the 10 ms timer calls it).
    void CountdownTick();
    // The text Ctrl+C copies when pressed in from: the selected lines of the details table, else
    // the whole report while it is shown, else the exception message.
    WideString CopyText(const QWidget* from) const;
    // The message as the box shows it.
    const WideString& Message() const { return MessageText; }
    // Hovering over the link line (for painting).
    bool LinkHovered() const { return Hovered; }
    QRect LinkRect() const;

    // The private messages, on the GUI thread.
    void HandleMessage(int message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildButtons();
    void Command(int id);
    void Run(TBoxCommand command);
    void CloseByRule();
    void CloseBox();
    void StopCountdown();
    void ShowDetails();
    void PlaceChildren();

    IExceptBoxSubject& Subject;
    TBoxSettings Box;
    TBoxClock Clock;
    bool Small;
    bool WithDetails;
    bool ShowReport = false;
    QFont DialogFont;
    QFont FixedFont;
    QFont LinkFont;
    TExceptBoxLayout Geometry;
    WideString MessageText;
    QImage PictureImage;
    QPushButton* Buttons[BoxButtonCount] = {};
    QWidget* PictureButton = nullptr;
    TDetailsView* DetailsWidget = nullptr;
    int Countdown = -1;
    std::int64_t CountdownStart = 0;
    QTimer CountdownTimer;
    bool Hovered = false;
    bool ReshowWanted = false;
    bool Closing = false;
    bool Painted = false;
    QMetaObject::Connection FocusWatch;
};

// Runs the box modally (mode 0 full box, 2 small box with details, 3 small box with OK alone) and,
// when the show button was used in the full box or the details button in mode 2, runs it again as
// a full box with the report shown, no automatic action and no beep.
void RunExceptionBoxLoop(IExceptBoxSubject& subject, int mode, bool beep, TBoxClock clock = {});

} // namespace txdv::vel
