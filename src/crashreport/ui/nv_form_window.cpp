/*
 * Shows assistant pages, message boxes and the beep through Qt, and measures text in the page's
 * fonts for the page layout. InstallAssistantWindows fills the window hooks, and its page hook
 * builds a TNVFormDialog. The dialog creates one widget per item, attaches it to its item and runs
 * modally until Leave records a result. Clicks, edit changes and timer ticks are passed back to
 * the form as actions. The dialog's key filter and paint code implement the page's keyboard rules
 * and draw its message line, page numbers, panel and edit frames. Every hook first checks for the
 * GUI thread.
 */
#include "crashreport/ui/nv_form_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "crashreport/capture/catching/intercept.h"
#include "crashreport/ui/app_notify.h"

namespace txdv::vel {
namespace {

// Converts edge coordinates to Qt's origin-plus-size form.
QRect ToQRect(const TNVRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// Lays text out inside the given width and a height of 1 << 20 pixels, so the height never cuts
// the text off and the result reports its full extent.
QRect TextBounds(TNVFont font, const WideString& text, int width, int flags) {
    return QFontMetrics(NVFont(font)).boundingRect(QRect(0, 0, width, 1 << 20), flags, ToQString(text));
}

// Widgets live on the GUI thread only. An action routed back from the crash UI helper's box runs
// on another thread while the GUI thread may be held: its pages are skipped there (the action goes
// on as if the user had left them as they were) and its boxes are not shown.
bool OnGuiThread() {
    // Without a QApplication there is no GUI thread, so this is false.
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

int RunPageWindow(TNVForm& form, TNVWindowHandle ownerHandle) {
    // The owner stays untouched, and the caller sees the page as skipped.
    if (!OnGuiThread()) return ResultSkip;
    QWidget* owner = reinterpret_cast<QWidget*>(ownerHandle);
    // This flag is true when the owner was enabled. Only then is the owner disabled during the
    // page and re-enabled afterwards, so an owner that was already disabled stays disabled.
    const bool disabled = owner != nullptr && owner->isEnabled();
    if (disabled) owner->setEnabled(false);
    int result;
    {
        // The scope destroys the dialog, and its destructor detaches the items' controls, before
        // the owner is enabled and activated again.
        TNVFormDialog dialog(form, owner);
        result = dialog.Run();
    }
    if (owner != nullptr) {
        if (disabled) owner->setEnabled(true);
        // Gives the activation back to the owner once the modal page is gone.
        owner->activateWindow();
    }
    return result;
}

void ShowMessageBox(const WideString& caption, const WideString& text) {
    if (!OnGuiThread()) return;
    // A modal box with a critical icon and only an Ok button. exec() blocks until it is dismissed.
    QMessageBox box(QMessageBox::Critical, ToQString(caption), ToQString(text), QMessageBox::Ok);
    box.exec();
}

} // namespace

void InstallAssistantWindows() {
    TNVWindowHooks hooks;
    hooks.RunPage = &RunPageWindow;
    // Returns the owner's previous enabled state, so the caller can restore it later. Off the GUI
    // thread nothing changes and the result is false.
    hooks.EnableOwner = [](TNVWindowHandle handle, bool enable) {
        if (!OnGuiThread()) return false;
        QWidget* owner = reinterpret_cast<QWidget*>(handle);
        const bool was = owner->isEnabled();
        owner->setEnabled(enable);
        return was;
    };
    hooks.MessageBox = &ShowMessageBox;
    hooks.Beep = [] {
        if (OnGuiThread()) QApplication::beep();
    };
    // Called inside the handler's catch: with the crash reporter's hooks in place the exception is
    // reported as one out of any other event handler; the bare message is only for a program
    // without them.
    hooks.HandlerError = [](const std::string& message) {
        // The report path is taken only when the interceptors are installed, a report procedure is
        // set and ReportNotifyException returns true. Any other case falls through to the message
        // box.
        if (InterceptorsInstalled() && HookReportProc() != nullptr && ReportNotifyException(nullptr)) return;
        // Reads the hooks in force at call time, so a replaced MessageBox hook is the one that is
        // used. Nothing is shown when no box hook is set.
        if (const auto& box = NVWindowHooks().MessageBox) box(u"velExcept", FromQString(QString::fromStdString(message)));
    };
    SetNVWindowHooks(std::move(hooks));
}

// ---- metrics ----

int TQtNVMetrics::TextWidth(TNVFont font, const WideString& text) const {
    // An empty text is 0 wide. Otherwise the text is laid out as a single line (flags 0) in a
    // practically unbounded width.
    return text.empty() ? 0 : TextBounds(font, text, 1 << 20, 0).width();
}

int TQtNVMetrics::TextHeight(TNVFont font, const WideString& text) const {
    const int line = QFontMetrics(NVFont(font)).height();
    // Never less than one line of the font, even for an empty text. Text with line breaks measures
    // taller than one line.
    return text.empty() ? line : std::max(line, TextBounds(font, text, 1 << 20, 0).height());
}

int TQtNVMetrics::WrappedHeight(TNVFont font, const WideString& text, int width) const {
    // The width is raised to at least 1, so a zero or negative width still lays out one word per
    // line instead of failing. The result is also never below one line height.
    return std::max(QFontMetrics(NVFont(font)).height(), TextBounds(font, text, std::max(width, 1), Qt::TextWordWrap).height());
}

int TQtNVMetrics::ScreenHeight() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a fixed height of 768 is reported.
    return screen != nullptr ? screen->geometry().height() : 768;
}

// ---- the page's window ----

TNVFormDialog::TNVFormDialog(TNVForm& form, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Form(form) {
    setWindowTitle(ToQString(form.Title()));
    setFont(NVFont(TNVFont::Page));
    const TQtNVMetrics metrics;
    // The layout places every item, the panel, the message and the page numbers. The window is
    // then fixed to the size the layout computed.
    Geometry = LayoutNVPage(form, metrics);
    setFixedSize(Geometry.Width, Geometry.Height);

    // Each item kind gets its own widget, and the widget is attached to the item so the item can
    // later refresh and focus it.
    for (const NVItemPtr& item : form.AllItems()) {
        QWidget* widget = nullptr;
        QRect where = ToQRect(item->Rect);
        const auto attach = [&](auto* w) {
            item->AttachControl(w);
            return w;
        };
        switch (item->Kind()) {
            case TNVItemKind::Button:
                widget = attach(new TNVButtonWidget(static_cast<TNVButton&>(*item), *this, this));
                break;
            case TNVItemKind::Label: widget = attach(new TNVLabelWidget(static_cast<TNVLabel&>(*item), this)); break;
            case TNVItemKind::Edit: {
                // The edit's control object is owned here in Controls, while its Qt widget is
                // parented to the dialog like the others.
                auto control = std::make_unique<TNVEditControl>(static_cast<TNVEdit&>(*item), *this, this);
                widget = control->Widget();
                item->AttachControl(control.get());
                Controls.push_back(std::move(control));
                where.adjust(2, 2, -2, -2);
                break;
            }
            case TNVItemKind::CheckBox:
                widget = attach(new TNVCheckWidget(static_cast<TNVCheckBox&>(*item), *this, this));
                break;
            case TNVItemKind::Image:
                widget = attach(new TNVImageWidget(static_cast<TNVImage&>(*item), *this, this));
                break;
        }
        widget->setGeometry(where);
        // Routes every item widget's key presses through eventFilter, which enforces the page's
        // Escape, Tab and Enter rules.
        widget->installEventFilter(this);
        Widgets[item.get()] = widget;
    }
    // Marks the controls as attached, so DetachControls does its work only once, whether Run or
    // the destructor calls it first.
    Attached = true;
    TickTimer.setSingleShot(false);
    // The timer repeats. Each tick raises ActionChanged with no item, as long as the timer runs.
    connect(&TickTimer, &QTimer::timeout, this, [this] { Form.RaiseAction(ActionChanged, nullptr); });

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // Centres the window on the primary screen. For example, a 1920-wide screen at x 0 and a
        // 400-wide page gives x = 760.
        move(s.x() + (s.width() - Geometry.Width) / 2, s.y() + (s.height() - Geometry.Height) / 2);
    }
}

// Covers a dialog destroyed without finishing Run, so the items never keep pointers to deleted
// widgets.
TNVFormDialog::~TNVFormDialog() { DetachControls(); }

void TNVFormDialog::DetachControls() {
    if (!Attached) return;
    for (const NVItemPtr& item : Form.AllItems()) item->DetachControl();
    Attached = false;
}

QWidget* TNVFormDialog::WidgetOf(const TNVItem* item) const {
    const auto it = Widgets.find(item);
    return it == Widgets.end() ? nullptr : it->second;
}

TNVItem* TNVFormDialog::ItemOfWidget(const QWidget* widget) const {
    // A linear search over the map. A null or unknown widget, such as focus outside the page,
    // gives null.
    for (const auto& [item, w] : Widgets)
        if (w == widget) return const_cast<TNVItem*>(item);
    return nullptr;
}

bool TNVFormDialog::CanFocus(const TNVItem* item) const {
    const QWidget* w = WidgetOf(item);
    // A null item, or an item without a widget, never takes the focus. Otherwise it needs a tab
    // stop, the item enabled, and its widget enabled and not hidden.
    return item != nullptr && item->TabStop() && item->ControlEnabled() && w != nullptr && w->isEnabled() &&
           !w->isHidden();
}

void TNVFormDialog::MoveFocus(bool forward) {
    TNVItem* from = ItemOfWidget(QApplication::focusWidget());
    // When no page item has the focus, the walk starts from Cancel, so forward Tab reaches the
    // first item after it.
    if (from == nullptr) from = Form.CancelButton();
    TNVItem* next = from;
    // At most ItemCount steps, so the ring is visited once. If no item can take the focus, the
    // focus stays where it was.
    for (int i = 0; i < Form.ItemCount(); ++i) {
        next = forward ? Form.NextItem(*next) : Form.PreviousItem(*next);
        if (CanFocus(next)) {
            next->SetFocus();
            return;
        }
    }
}

void TNVFormDialog::FocusFirst() {
    // An item named by ActiveControl wins when it can take the focus. Otherwise the ring walk
    // below is used.
    if (!Form.ActiveControl().empty()) {
        for (const NVItemPtr& item : Form.AllItems()) {
            if (item->Name() == Form.ActiveControl() && CanFocus(item.get())) {
                item->SetFocus();
                return;
            }
        }
    }
    // The first of the page's own items that can take the focus (the ring runs on to Continue).
    TNVItem* next = Form.CancelButton();
    for (int i = 0; i < Form.ItemCount(); ++i) {
        next = Form.NextItem(*next);
        if (CanFocus(next)) {
            next->SetFocus();
            return;
        }
    }
}

int TNVFormDialog::Run() {
    // CheckContinue runs before the focus is chosen and before the ActionShowing handlers run.
    Form.CheckContinue();
    FocusFirst();
    // Clears any earlier result, so ResultNone after exec() means no Leave set one.
    Form.SetResult(ResultNone);
    Form.RaiseAction(ActionShowing, nullptr);
    // A handler of ActionShowing can skip the page. The window is then never shown, and the
    // controls are detached at once.
    if (Form.SkipFlag()) {
        DetachControls();
        return ResultSkip;
    }
    // A zero or negative interval means no ticks at all.
    if (Form.TimerInterval() > 0) TickTimer.start(Form.TimerInterval());
    // Blocks in the dialog's own event loop until done() is called from Leave.
    exec();
    TickTimer.stop();
    DetachControls();
    // A run that ended without Leave setting a result counts as Cancel.
    if (Form.Result() == ResultNone) Form.SetResult(ResultCancel);
    return Form.Result();
}

void TNVFormDialog::Leave(int result) {
    // Leave acts only once per dialog, so a second click or a close arriving after the first exit
    // does not raise ActionClosing again or change the result.
    if (Left) return;
    Left = true;
    TickTimer.stop();
    Form.SetResult(result);
    // Only a Continue keeps the edited texts. Skip and Cancel leave the items' texts as they were
    // before the window.
    if (result == ResultContinue) {
        // The input stays with the items once the window is gone.
        for (const NVItemPtr& item : Form.AllItems()) {
            if (item->Kind() != TNVItemKind::Edit) continue;
            static_cast<TNVEdit&>(*item).StoreWindowText();
            item->DetachControl();
        }
    }
    Form.RaiseAction(ActionClosing, nullptr);
    // Ends the exec() loop in Run. Run returns the form's result rather than this value.
    done(result);
}

void TNVFormDialog::ItemClicked(TNVItem& item) {
    // Every click raises ActionChanged first. Only the Continue, Skip and Cancel buttons also
    // leave the page, so check boxes and images report the change alone.
    Form.RaiseAction(ActionChanged, &item);
    if (&item == Form.ContinueButton())
        Leave(ResultContinue);
    else if (&item == Form.SkipButton())
        Leave(ResultSkip);
    else if (&item == Form.CancelButton())
        Leave(ResultCancel);
}

void TNVFormDialog::EditChanged(TNVEdit& edit) {
    Form.RaiseAction(ActionChanged, &edit);
    // Re-runs CheckContinue after every text change, once the handlers have seen the change.
    Form.CheckContinue();
}

void TNVFormDialog::closeEvent(QCloseEvent* event) {
    // The close box counts as Cancel, also while Cancel is disabled.
    if (!Left) Leave(ResultCancel);
    // The close is always accepted, because the result was already recorded by Leave.
    event->accept();
}

void TNVFormDialog::reject() {
    // Escape arrives here as well. While Cancel is disabled nothing happens and the page stays
    // open.
    if (Form.CancelButton()->ControlEnabled()) Leave(ResultCancel);
}

bool TNVFormDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are handled; every other event keeps Qt's default handling.
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Escape:
            reject();
            // Escape is consumed even when Cancel is disabled, so it never reaches the widget.
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Ctrl or Alt with Tab keeps Qt's handling.
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) break;
            // Forward only for Tab without Shift. Backtab, or Shift+Tab, walks back.
            MoveFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            TNVItem* item = ItemOfWidget(qobject_cast<QWidget*>(watched));
            // A key on a widget that is not one of the page's items keeps Qt's handling.
            if (item == nullptr) break;
            if (item->Kind() == TNVItemKind::Button) {
                // Enter presses a focused button as a click would, including its clicked handlers.
                static_cast<QPushButton*>(WidgetOf(item))->click();
                return true;
            }
            // A multi-line edit gets Enter as a new line. Any other item moves the focus on, as
            // Tab does.
            if (item->Kind() == TNVItemKind::Edit && static_cast<TNVEdit*>(item)->MultiLine()) break;
            MoveFocus(true);
            return true;
        }
        default: break;
    }
    return QDialog::eventFilter(watched, event);
}

void TNVFormDialog::paintEvent(QPaintEvent*) {
    const TNVColors colors = NVColors();
    QPainter p(this);
    p.fillRect(rect(), colors.Background);
    const QRect panel = ToQRect(Geometry.Panel);
    p.fillRect(panel, colors.Face);
    p.setPen(QPen(colors.Face.darker(135), 2, Qt::DotLine));
    p.drawRect(panel.adjusted(1, 1, -1, -1));

    // The message runs up to 4 pixels before the first page number, or up to 8 pixels from the
    // right edge when there are no numbers.
    const int numbersLeft = Geometry.PageNumbers.empty() ? width() - 8 : Geometry.PageNumbers.front().Left;
    p.setFont(NVFont(TNVFont::Message));
    DrawHaloText(p, QRect(Geometry.MessageX, Geometry.MessageY, numbersLeft - Geometry.MessageX - 4, 19),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ToQString(Form.Message()), colors.DarkShadow,
                 Qt::white);
    QFont numberFont = NVFont(TNVFont::Page);
    numberFont.setBold(true);
    p.setFont(numberFont);
    for (std::size_t i = 0; i < Geometry.PageNumbers.size(); ++i) {
        const QRect box = ToQRect(Geometry.PageNumbers[i]);
        // Page numbers are 1-based, so box 0 is the current page when PageNumber() is 1. The
        // current number gets a filled box and a frame, and the others are drawn in the shadow
        // color.
        const bool current = static_cast<int>(i) + 1 == Form.PageNumber();
        p.setPen(current ? colors.WindowText : colors.Shadow);
        if (current) {
            p.fillRect(box, colors.Window);
            p.drawRect(box.adjusted(0, 0, -1, -1));
        }
        p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
    }

    // The frame around each edit: a light tint, or sunken while it has the focus.
    for (const NVItemPtr& item : Form.AllItems()) {
        if (item->Kind() != TNVItemKind::Edit) continue;
        const QWidget* w = WidgetOf(item.get());
        const QRect frame = ToQRect(item->Rect);
        // A focused edit looks sunken: shadow on its top and left, window color on its bottom and
        // right, with the inside filled in the window color.
        if (w != nullptr && w->hasFocus()) {
            p.setPen(colors.Shadow);
            p.drawLine(frame.topLeft(), frame.topRight());
            p.drawLine(frame.topLeft(), frame.bottomLeft());
            p.setPen(colors.Window);
            p.drawLine(frame.bottomLeft(), frame.bottomRight());
            p.drawLine(frame.topRight(), frame.bottomRight());
            p.fillRect(frame.adjusted(1, 1, -1, -1), colors.Window);
        } else {
            p.fillRect(frame, colors.Light);
        }
    }
}

} // namespace txdv::vel
