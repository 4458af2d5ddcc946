/*
 * Builds and runs the exception box as a Qt dialog, and keeps a registry of open boxes so other
 * threads can reach them by handle. A box may live in this process or be shown by a helper
 * process. TExceptionBox takes its settings from the subject and lays itself out through
 * LayoutExceptionBox, measured by TQtBoxMetrics. It draws its own message, link and buttons, and
 * may run a countdown on one button. Button commands go to the subject, which ends the box by
 * posting a close message back through the registry. RunExceptionBoxLoop shows one box at a time
 * and builds a new full box when Show asked for a reshow.
 */
#include "crashreport/ui/exception_box.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QThread>
#include <QUrl>

#include "crashreport/ui/details_view.h"

namespace txdv::vel {

namespace {

QString Q(const WideString& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The open boxes (here and in a helper process), for posts from other threads and for
// FindExceptBoxWindow. A post is handed on under the lock, so a box that is going cannot get one.
struct TBoxEntry {
    TBoxWindow Window;
    // Called with gBoxesLock held. For a local box it queues the message to the box's thread; for
    // a helper box it is whatever RegisterBoxWindow was given.
    std::function<void(int)> Post;
    TExceptionBox* Local = nullptr;  // a box of this process
};
std::mutex gBoxesLock;
std::vector<TBoxEntry> gBoxes;
// Hidden widgets that stand for boxes the helper process shows, so that their handles are widgets
// as every other box handle is: the exception's actions hand the box's handle on as the owner of
// their own windows. Made on the GUI thread, never shown, kept for the life of the process.
struct TStandIn {
    QWidget* Widget;
    // Set while a registered helper box uses this widget's address as its handle;
    // UnregisterBoxWindow clears it so the widget can stand in again.
    bool Used;
};
// Never destroyed: the widgets stay reachable (and unshown) until the process has gone.
std::vector<TStandIn>& gStandIns = *new std::vector<TStandIn>;
// Past the stand-ins, handles are odd numbers, never a widget's address.
std::uint64_t gNextRemote = 0x7E00000000000001ull;

std::mutex gOpenerLock;
// Set by SetExceptBoxLinkOpener; while empty, the link is opened through QDesktopServices.
std::function<void(const QString&)> gOpener;

// Every box measure and the centring use the primary screen; this is null without a screen, and
// the callers check for that.
QScreen* BoxScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen;
}

// Mixes each channel with integer division, and alpha is not carried over. Example: 200 and 0 at
// 70 percent of b give (200*30 + 0*70)/100 = 60.
QColor Blend(const QColor& a, const QColor& b, int percentOfB) {
    auto mix = [&](int x, int y) { return (x * (100 - percentOfB) + y * percentOfB) / 100; };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

} // namespace

// Milliseconds of the steady clock, which does not jump with wall-clock changes; only differences
// are used, as in the countdown.
std::int64_t BoxSteadyClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char16_t ExceptBoxLinkText[] = u"about crash reports of TXD Vostrane";

// Prefers a help page beside the executable. Otherwise it returns the page under the docs
// directory fixed at build time, as a file URL, without checking that the file exists.
QString ExceptBoxHelpUrl() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/txdvostrane-crash-help.html");
    if (QFileInfo::exists(beside)) return QUrl::fromLocalFile(beside).toString();
    return QUrl::fromLocalFile(QStringLiteral(TXDV_DOCS_DIR "/crash-report-help.html")).toString();
}

void SetExceptBoxLinkOpener(std::function<void(const QString&)> opener) {
    std::lock_guard guard(gOpenerLock);
    gOpener = std::move(opener);
}

// The first entry with the handle gets the message; false when no open box has it.
bool PostExceptBoxMessage(TBoxWindow window, int message) {
    std::lock_guard guard(gBoxesLock);
    for (const TBoxEntry& entry : gBoxes) {
        if (entry.Window != window) continue;
        entry.Post(message);
        return true;
    }
    return false;
}

// Only a local box, sent to from the GUI thread, handles the message at once; from any other
// thread, or for a helper box, the message is posted. The lock is released before HandleMessage,
// so the handler can post into the registry without blocking on this mutex.
bool SendExceptBoxMessage(TBoxWindow window, int message) {
    TExceptionBox* local = nullptr;
    {
        std::lock_guard guard(gBoxesLock);
        for (const TBoxEntry& entry : gBoxes) {
            if (entry.Window != window) continue;
            if (entry.Local == nullptr || qApp == nullptr || QThread::currentThread() != qApp->thread()) {
                entry.Post(message);
                return true;
            }
            local = entry.Local;
            break;
        }
    }
    if (local == nullptr) return false;
    // On the box's own thread the message is handled before the call returns, as a sent message is.
    local->HandleMessage(message);
    return true;
}

// The oldest open box, or 0 when none is open.
TBoxWindow FindExceptBoxWindow() {
    std::lock_guard guard(gBoxesLock);
    return gBoxes.empty() ? 0 : gBoxes.front().Window;
}

void PrepareHelperBoxHandles(int count) {
    std::vector<QWidget*> made;
    {
        std::lock_guard guard(gBoxesLock);
        count -= static_cast<int>(gStandIns.size());
    }
    for (int i = 0; i < count; ++i) made.push_back(new QWidget(nullptr, Qt::Tool));
    std::lock_guard guard(gBoxesLock);
    for (QWidget* widget : made) gStandIns.push_back({widget, false});
}

TBoxWindow RegisterBoxWindow(std::function<void(int)> post) {
    std::lock_guard guard(gBoxesLock);
    TBoxWindow window = 0;
    for (TStandIn& standIn : gStandIns) {
        if (standIn.Used) continue;
        standIn.Used = true;
        window = reinterpret_cast<TBoxWindow>(standIn.Widget);
        break;
    }
    if (window == 0) {
        window = static_cast<TBoxWindow>(gNextRemote);
        gNextRemote += 2;
    }
    gBoxes.push_back({window, std::move(post)});
    return window;
}

void UnregisterBoxWindow(TBoxWindow window) {
    std::lock_guard guard(gBoxesLock);
    for (TStandIn& standIn : gStandIns)
        if (reinterpret_cast<TBoxWindow>(standIn.Widget) == window) standIn.Used = false;
    gBoxes.erase(std::remove_if(gBoxes.begin(), gBoxes.end(), [&](const TBoxEntry& e) { return e.Window == window; }),
                 gBoxes.end());
}

TQtBoxMetrics::TQtBoxMetrics(const QFont& font) : Font(font) {}

// Measures a caption as drawn with mnemonics, with the placeholder keeping escaped ampersands
// apart from markers. Example: "Save && &Quit" is measured as "Save & Quit".
int TQtBoxMetrics::TextWidth(const WideString& text) const {
    QString shown = Q(text);
    // An "&" marks the next character; "&&" is one "&".
    shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    shown.remove(QLatin1Char('&'));
    shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return QFontMetrics(Font).horizontalAdvance(shown);
}

// The rectangle is at least 1 wide and tall enough never to clip, so the height returned is that
// of the whole wrapped text.
TBoxSize TQtBoxMetrics::WrappedTextSize(const WideString& text, int width) const {
    const QRect r = QFontMetrics(Font).boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20),
                                                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, Q(text));
    return {r.width(), r.height()};
}

// Without a screen, the layout assumes 1024 by 768.
int TQtBoxMetrics::ScreenWidth() const {
    QScreen* s = BoxScreen();
    return s ? s->geometry().width() : 1024;
}

int TQtBoxMetrics::ScreenHeight() const {
    QScreen* s = BoxScreen();
    return s ? s->geometry().height() : 768;
}

int TQtBoxMetrics::CaptionHeight() const { return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); }

TBoxCommandButton::TBoxCommandButton(const QString& text, bool flat, QWidget* parent) : QPushButton(text, parent), Flat(flat) {}

// Repaints only when the filled width changes; 0 or -1 (the value StopCountdown passes) draws no
// progress.
void TBoxCommandButton::SetProgress(int width) {
    if (Filled == width) return;
    Filled = width;
    update();
}

// Draws the whole button itself instead of asking the style. A flat button is a frame, doubled
// when focused, with the countdown as a 2-pixel bar near the bottom. A raised button gets a
// gradient, the countdown as a tint filled from the left, a bevel, a dark frame when focused or
// default, and a dotted focus rectangle.
void TBoxCommandButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    const QColor dark = pal.color(QPalette::Shadow);
    const QColor shadow = pal.color(QPalette::Dark);
    const QRect r = rect();
    const bool down = isDown();
    const bool focused = hasFocus();
    if (Flat) {
        p.fillRect(r, face);
        p.setPen(focused ? dark : shadow);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        if (focused) p.drawRect(r.adjusted(1, 1, -2, -2));
        if (Filled > 0) {
            // The countdown runs inside a frame of 5 pixels.
            const int w = std::min(Filled - 5, r.width() - 10);
            if (w > 0) p.fillRect(QRect(5, r.height() - 6, w, 2), Blend(face, pal.color(QPalette::Highlight), 70));
        }
    } else {
        QLinearGradient ground(0, 0, 0, r.height());
        ground.setColorAt(0, down ? Blend(face, dark, 12) : Blend(face, Qt::white, 60));
        ground.setColorAt(1, down ? Blend(face, Qt::white, 20) : face);
        p.fillRect(r, ground);
        if (Filled > 0)
            p.fillRect(QRect(0, 0, std::min(Filled, r.width()), r.height()), Blend(face, pal.color(QPalette::Highlight), 35));
        // Raised: light top and left, dark bottom and right; sunk the other way round.
        const QColor topLeft = down ? shadow : Qt::white;
        const QColor bottomRight = down ? Qt::white : dark;
        p.setPen(topLeft);
        p.drawLine(0, 0, r.width() - 1, 0);
        p.drawLine(0, 0, 0, r.height() - 1);
        p.setPen(bottomRight);
        p.drawLine(0, r.height() - 1, r.width() - 1, r.height() - 1);
        p.drawLine(r.width() - 1, 0, r.width() - 1, r.height() - 1);
        if (focused || isDefault()) {
            p.setPen(dark);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        if (focused) {
            QPen dots(shadow, 1, Qt::DotLine);
            p.setPen(dots);
            p.drawRect(r.adjusted(3, 3, -4, -4));
        }
    }
    p.setPen(isEnabled() ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Disabled, QPalette::ButtonText));
    p.setFont(font());
    // A pressed raised button shifts its caption one pixel right and down; TextShowMnemonic
    // underlines the marked character instead of drawing the ampersand.
    const QRect text = down && !Flat ? r.translated(1, 1) : r;
    p.drawText(text, Qt::AlignCenter | Qt::TextShowMnemonic, this->text());
}

TExceptionBox::TExceptionBox(IExceptBoxSubject& subject, bool beep, bool details, bool small, TBoxClock clock)
    : QDialog(nullptr), Subject(subject), Box(subject.BoxSettings()), Clock(clock ? std::move(clock) : TBoxClock(&BoxSteadyClock)),
      Small(small), WithDetails(details) {
    // The box is a stack object in RunExceptionBoxLoop, so closing must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    DialogFont = QFont(QStringLiteral("Tahoma"));
    DialogFont.setPixelSize(11);
    FixedFont = QFont(QStringLiteral("Courier New"));
    FixedFont.setStyleHint(QFont::Monospace);
    FixedFont.setPixelSize(11);
    LinkFont = QFont(QStringLiteral("Small Fonts"));
    LinkFont.setPixelSize(9);
    setFont(DialogFont);

    // A full box set to show the report at once shows it from the start, so its Show button is
    // hidden both in the subject and in this copy of the settings.
    ShowReport = !Small && Box.AutoShowBugRep;
    if (ShowReport && Box.Visible[bbShow]) {
        Subject.HideShowButton();
        Box.Visible[bbShow] = false;
    }
    TBoxAutoInput autoInput{Box.AutoCloseDue, Box.AutoRestartDue, Box.AutoContinue, Box.CanContinue, Box.Visible};
    if (!Small) {
        // BoxFocusedButton may move the focus away from the settings' choice, and the subject is
        // told so it and this copy agree.
        const int focused = BoxFocusedButton(autoInput, Box.FocusedBtn);
        if (focused != Box.FocusedBtn) {
            Subject.SetFocusedBtn(focused);
            Box.FocusedBtn = focused;
        }
    }

    TExceptBoxInput in;
    in.SmallBox = Small;
    in.DetailsButton = WithDetails;
    in.Texts = Box.Texts;
    in.Visible = Box.Visible;
    // The small box reuses the continue and show slots for its OK and details buttons.
    if (Small) {
        in.Texts[bbContinue] = Box.OkText;
        in.Texts[bbShow] = Box.DetailsText;
    }
    MessageText = Small ? Box.SmallMessage : Box.FullMessage;
    in.Message = MessageText;
    // The picture is decoded as BMP and scaled to fit 32 by 32; when decoding fails, the layout
    // leaves no room for a picture.
    if (!Box.Picture.empty()) {
        PictureImage = QImage::fromData(Box.Picture.data(), static_cast<int>(Box.Picture.size()), "BMP");
        if (!PictureImage.isNull()) PictureImage = PictureImage.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    in.Picture = !PictureImage.isNull();
    in.UglyBtns = Box.UglyBtns;
    in.ShowReport = ShowReport;
    in.CanContinue = Box.CanContinue;
    // All child rectangles and the client size come from this layout, and PlaceChildren moves the
    // children when the window is resized.
    Geometry = LayoutExceptionBox(in, TQtBoxMetrics(DialogFont));

    setWindowTitle(Q(Small ? Box.SmallCaption : Box.Title));
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                            Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint;
    // Only a box showing the report can be resized or maximised; every other box gets a fixed size
    // below.
    if (ShowReport) flags |= Qt::WindowMinMaxButtonsHint;
    setWindowFlags(flags);
    setMouseTracking(true);

    BuildButtons();
    if (!PictureImage.isNull()) {
        auto* picture = new QPushButton(this);
        picture->setIcon(QPixmap::fromImage(PictureImage));
        picture->setIconSize(QSize(28, 28));
        picture->setFocusPolicy(Qt::NoFocus);
        picture->setProperty("boxId", BoxPictureId);
        picture->setGeometry(Geometry.Picture.X, Geometry.Picture.Y, Geometry.Picture.W, Geometry.Picture.H);
        PictureButton = picture;
    }
    if (ShowReport) {
        DetailsWidget = new TDetailsView(DialogFont, FixedFont, this);
        DetailsWidget->setGeometry(Geometry.Tabs.X, Geometry.Tabs.Y, Geometry.Tabs.W, Geometry.Tabs.H);
        DetailsWidget->Rebuild(Subject.ReportParts());
    }

    if (ShowReport) {
        resize(Geometry.ClientWidth, Geometry.ClientHeight);
        // A page that nearly fits gets the room it lacks.
        const int missing = DetailsWidget->MissingHeight();
        // Growth is limited to the screen height less five caption heights. Example: screen 768
        // and caption 20 give a limit of 668; a client height of 500 with 200 missing grows by
        // min(200, 168) = 168.
        const int limit = TQtBoxMetrics(DialogFont).ScreenHeight() - 5 * TQtBoxMetrics(DialogFont).CaptionHeight();
        const int grow = std::min(missing, std::max(limit - Geometry.ClientHeight, 0));
        if (grow > 0) {
            Geometry.ClientHeight += grow;
            Geometry.Tabs.H += grow;
            resize(Geometry.ClientWidth, Geometry.ClientHeight);
        }
        // The laid-out size, grown or not, becomes the minimum, so the user can only enlarge the
        // box.
        setMinimumSize(Geometry.ClientWidth, Geometry.ClientHeight);
    } else {
        setFixedSize(Geometry.ClientWidth, Geometry.ClientHeight);
    }
    PlaceChildren();

    const TBoxWindow window = Window();
    {
        // Report changes are posted once until the box has taken the last one.
        auto pending = std::make_shared<std::atomic<bool>>(false);
        // The QPointer turns a queued call that runs after the box is gone into nothing.
        QPointer<TExceptionBox> self(this);
        std::lock_guard guard(gBoxesLock);
        // Registered as a local box, so a send from the GUI thread calls HandleMessage directly.
        // The flag is set by the first ExceptBoxDetails post and cleared when its queued call
        // runs, so a burst of report changes rebuilds the tabs once; other messages are queued
        // every time.
        gBoxes.push_back({window, [self, pending](int message) {
                              if (message == ExceptBoxDetails && pending->exchange(true)) return;
                              QMetaObject::invokeMethod(
                                  self.data(),
                                  [self, pending, message] {
                                      if (message == ExceptBoxDetails) pending->store(false);
                                      if (self) self->HandleMessage(message);
                                  },
                                  Qt::QueuedConnection);
                          },
                          this});
    }
    // Each report change reaches the box as a posted ExceptBoxDetails; the destructor clears this
    // callback.
    Subject.SetReportChanged([window] { PostExceptBoxMessage(window, ExceptBoxDetails); });
    // An application-wide filter sees key presses aimed at any child, so Escape, F1 and copy work
    // wherever the focus is inside the box.
    qApp->installEventFilter(this);
    // Focus moving to any widget of the box other than the countdown button, whether moved by the
    // user or by code, stops the countdown.
    FocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (CountdownRunning() && now != nullptr && isAncestorOf(now) && now != Buttons[Countdown]) StopCountdown();
    });

    if (!Small) {
        Countdown = BoxCountdownButton(autoInput);
        // A countdown button the layout did not make means no countdown.
        if (Countdown >= 0 && Buttons[Countdown] == nullptr) Countdown = -1;
    }
    if (Countdown >= 0) {
        // Progress is computed from time elapsed on the given clock, not from the number of 10 ms
        // ticks, so a late tick catches up.
        CountdownStart = Clock();
        connect(&CountdownTimer, &QTimer::timeout, this, [this] { CountdownTick(); });
        CountdownTimer.start(10);
    }

    if (beep) QApplication::beep();
    // The box is centred on the primary screen's full geometry.
    if (QScreen* screen = BoxScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // After this the box is visible, which RunExceptionBoxLoop checks before it waits.
    show();
    raise();
    activateWindow();
}

TExceptionBox::~TExceptionBox() {
    // The children going move the focus: nothing of this box may answer that any more.
    disconnect(FocusWatch);
    // After these calls, later report changes and posts find no callback or registry entry for
    // this box.
    Subject.SetReportChanged({});
    qApp->removeEventFilter(this);
    UnregisterBoxWindow(Window());
}

// Only buttons the layout gave a non-empty rectangle are made. The small box uses plain push
// buttons; the full box uses self-drawn ones, flat or raised as UglyBtns says. A continue button
// the layout disables gets BoxDisabledContinueId as its id.
void TExceptionBox::BuildButtons() {
    int focused = Small ? static_cast<int>(bbContinue) : Box.FocusedBtn;
    for (int id = 0; id < BoxButtonCount; ++id) {
        const TBoxRect& r = Geometry.Buttons[id];
        if (r.Empty()) continue;
        const WideString& text = Small ? (id == bbContinue ? Box.OkText : Box.DetailsText) : Box.Texts[id];
        QPushButton* button = Small ? new QPushButton(Q(text), this) : new TBoxCommandButton(Q(text), Box.UglyBtns, this);
        button->setFont(DialogFont);
        button->setGeometry(r.X, r.Y, r.W, r.H);
        button->setAutoDefault(true);
        const bool disabled = id == bbContinue && Geometry.ContinueDisabled;
        button->setEnabled(!disabled);
        button->setProperty("boxId", disabled ? BoxDisabledContinueId : id);
        connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
        Buttons[id] = button;
    }
    // The chosen button becomes the default and takes focus only if it exists and is enabled; the
    // small box aims at its continue (OK) slot.
    if (focused >= 0 && focused < BoxButtonCount && Buttons[focused] != nullptr && Buttons[focused]->isEnabled()) {
        Buttons[focused]->setDefault(true);
        Buttons[focused]->setFocus(Qt::OtherFocusReason);
    }
}

// On a resize only continue, restart and close move, and the report view is resized; other buttons
// keep their laid-out place.
void TExceptionBox::PlaceChildren() {
    const TExceptBoxLayout grown = GrowExceptionBox(Geometry, width(), height());
    for (int id : {bbContinue, bbRestart, bbClose})
        if (Buttons[id] != nullptr) Buttons[id]->move(grown.Buttons[id].X, grown.Buttons[id].Y);
    if (DetailsWidget != nullptr) DetailsWidget->setGeometry(grown.Tabs.X, grown.Tabs.Y, grown.Tabs.W, grown.Tabs.H);
}

// Placed 15 pixels from the right edge and centred in a band starting at LinkTop, 9 pixels high
// with the report and 11 without; empty when the layout has no link.
QRect TExceptionBox::LinkRect() const {
    if (Geometry.LinkTop < 0) return {};
    const QFontMetrics fm(LinkFont);
    const int w = fm.horizontalAdvance(Q(ExceptBoxLinkText));
    const int band = ShowReport ? 9 : 11;
    return QRect(width() - 15 - w, Geometry.LinkTop + (band - fm.height()) / 2, w, fm.height());
}

void TExceptionBox::paintEvent(QPaintEvent*) {
    // Only the first paint reports the box as shown.
    if (!Painted) {
        // On the screen now: the freeze watchdog (and whoever waits for the box) hears of it.
        Painted = true;
        Subject.BoxShown(Window());
    }
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.setFont(DialogFont);
    p.setPen(pal.color(QPalette::WindowText));
    const TBoxRect& m = Geometry.Message;
    p.drawText(QRect(m.X, m.Y, std::max(m.W, 1), std::max(m.H, 1)), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, Q(MessageText));
    if (Geometry.LinkTop < 0) return;
    // The shaded line runs from the left edge towards the link text and fades into the face.
    const QRect link = LinkRect();
    const int y = link.center().y();
    // The gradient runs from x=0 to 8 pixels short of the link, drawn as a 1-pixel line at the
    // link's vertical centre. Widths are kept at least 1 for the gradient and 0 for the fill.
    QLinearGradient shade(0, 0, std::max(link.left() - 8, 1), 0);
    shade.setColorAt(0, pal.color(QPalette::Shadow));
    shade.setColorAt(1, pal.color(QPalette::Window));
    p.fillRect(QRect(0, y, std::max(link.left() - 8, 0), 1), shade);
    p.setFont(LinkFont);
    p.setPen(Hovered ? QColor(128, 0, 144) : pal.color(QPalette::Shadow));
    p.drawText(link, Qt::AlignRight | Qt::AlignVCenter, Q(ExceptBoxLinkText));
}

void TExceptionBox::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking is on, so moves without a held button arrive here too; the cursor and colour
    // change only when the pointer crosses the link's edge.
    const bool over = LinkRect().contains(event->position().toPoint());
    if (over != Hovered) {
        Hovered = over;
        setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QDialog::mouseMoveEvent(event);
}

void TExceptionBox::leaveEvent(QEvent* event) {
    if (Hovered) {
        Hovered = false;
        unsetCursor();
        update();
    }
    QDialog::leaveEvent(event);
}

void TExceptionBox::mousePressEvent(QMouseEvent* event) {
    // A left click on the link opens the help page. It uses the opener copied under its lock and
    // called outside it, or else the desktop's default handler, and the click goes no further.
    if (event->button() == Qt::LeftButton && LinkRect().contains(event->position().toPoint())) {
        std::function<void(const QString&)> opener;
        {
            std::lock_guard guard(gOpenerLock);
            opener = gOpener;
        }
        const QString url = ExceptBoxHelpUrl();
        if (opener) opener(url);
        else QDesktopServices::openUrl(QUrl(url));
        return;
    }
    QDialog::mousePressEvent(event);
}

void TExceptionBox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceChildren();
    update();
}

// A close from the window frame is ignored and turned into the close rule's command, unless
// CloseBox is already closing the box.
void TExceptionBox::closeEvent(QCloseEvent* event) {
    if (Closing) {
        event->accept();
        return;
    }
    event->ignore();
    CloseByRule();
}

// QDialog routes rejection here, and it follows the same rule; only once Closing is set does the
// dialog really reject.
void TExceptionBox::reject() {
    if (Closing) {
        QDialog::reject();
        return;
    }
    CloseByRule();
}

bool TExceptionBox::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses to this box or its children are taken. Escape and F1 without modifiers and
    // the platform copy shortcut are consumed; anything else passes on.
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        if (!Closing) CloseByRule();
        return true;
    }
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        Subject.FireAction(BoxActionHelp, Window());
        return true;
    }
    if (key->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(Q(CopyText(widget)));
        return true;
    }
    return false;
}

// A copy from inside the table with rows selected copies those rows. Otherwise it copies the whole
// report text when the report is shown, or the exception message.
WideString TExceptionBox::CopyText(const QWidget* from) const {
    if (DetailsWidget != nullptr && DetailsWidget->ShowsTable()) {
        QTableView* table = DetailsWidget->Table();
        if (from != nullptr && (from == table || table->isAncestorOf(from))) {
            const WideString rows = DetailsWidget->SelectedRowsText();
            if (!rows.empty()) return rows;
        }
    }
    return ShowReport ? Subject.ReportText() : Box.ExceptMessage;
}

void TExceptionBox::StopCountdown() {
    // Does nothing unless the timer runs, so Buttons[Countdown] is read only after a countdown was
    // started.
    if (!CountdownTimer.isActive()) return;
    CountdownTimer.stop();
    if (auto* button = dynamic_cast<TBoxCommandButton*>(Buttons[Countdown])) button->SetProgress(-1);
}

// BoxCountdownProgress derives progress from elapsed time, the delay and the button width, and the
// drawn value is capped at the width. On expiry the click is queued, so the command runs from the
// event loop after this tick, like a user's click.
void TExceptionBox::CountdownTick() {
    if (Countdown < 0 || !CountdownTimer.isActive()) return;
    QPushButton* button = Buttons[Countdown];
    const int w = button->width();
    const std::int64_t progress = BoxCountdownProgress(Clock() - CountdownStart, Box.AutoDelay, w, Box.UglyBtns);
    if (auto* drawn = dynamic_cast<TBoxCommandButton*>(button)) drawn->SetProgress(static_cast<int>(std::min<std::int64_t>(progress, w)));
    if (BoxCountdownExpired(progress, w, Box.UglyBtns)) {
        CountdownTimer.stop();
        QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    }
}

// A click stops the countdown first, and once the box is closing further clicks do nothing.
// BoxButtonCommand maps the button to a command with CanContinue in mind.
void TExceptionBox::Command(int id) {
    StopCountdown();
    if (Closing) return;
    Run(BoxButtonCommand(id, Box.CanContinue));
}

void TExceptionBox::Run(TBoxCommand command) {
    switch (command) {
    case TBoxCommand::None: return;
    // Show fires the show action and marks the box for a reshow before closing it, and
    // RunExceptionBoxLoop then builds a new full box.
    case TBoxCommand::Show:
        Subject.FireAction(BoxActionShow, Window());
        ReshowWanted = true;
        CloseBox();
        return;
    default:
        // Continue, restart and close end the box through the close message the exception posts.
        Subject.RunCommand(command, Window());
        return;
    }
}

// Closing the window runs whatever BoxCloseCommand picks from the box kind, the focused button,
// CanContinue and which buttons exist; None leaves the box open.
void TExceptionBox::CloseByRule() {
    StopCountdown();
    std::array<bool, BoxButtonCount> visible{};
    for (int id = 0; id < BoxButtonCount; ++id) visible[id] = Buttons[id] != nullptr;
    Run(BoxCloseCommand({Small, Box.FocusedBtn, Box.CanContinue, visible}));
}

void TExceptionBox::CloseBox() {
    // Only the first call does anything. Setting Closing also makes closeEvent and reject accept.
    // done(0) emits finished, which quits the loop in RunExceptionBoxLoop.
    if (Closing) return;
    Closing = true;
    StopCountdown();
    if (DetailsWidget != nullptr) DetailsWidget->ShowSelectedPage();
    done(0);
}

// A close is obeyed at any time, while details and reshow are ignored once the box is closing;
// unknown values are dropped.
void TExceptionBox::HandleMessage(int message) {
    switch (message) {
    case ExceptBoxDetails:
        if (DetailsWidget != nullptr && !Closing) DetailsWidget->Rebuild(Subject.ReportParts());
        return;
    case ExceptBoxReshow:
        if (!Closing) Run(TBoxCommand::Show);
        return;
    case ExceptBoxClose:
    case ExceptBoxNull777:
        CloseBox();
        return;
    default:
        return;
    }
}

// Modes 2 and 3 give a small box, and modes 0 and 2 give a details button. Only modes 0 and 2 can
// lead to a reshow, and a reshow is always a full box with details (mode 0) and no beep.
void RunExceptionBoxLoop(IExceptBoxSubject& subject, int mode, bool beep, TBoxClock clock) {
    for (;;) {
        const bool small = mode == 2 || mode == 3;
        bool reshow = false;
        {
            TExceptionBox box(subject, beep, mode == 0 || mode == 2, small, clock);
            // Other windows of the thread keep working while the box waits, as in a message loop.
            QEventLoop loop;
            QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
            // The loop runs only if the box is showing, and the finished signal from done() ends
            // it.
            if (box.isVisible()) loop.exec();
            // Read before the box is destroyed at the end of the block.
            reshow = box.Reshow();
        }
        if (!reshow || (mode != 0 && mode != 2)) return;
        // The subject gets ready before the next box reads its settings in its constructor.
        subject.PrepareReshow();
        mode = 0;
        beep = false;
    }
}

} // namespace txdv::vel
