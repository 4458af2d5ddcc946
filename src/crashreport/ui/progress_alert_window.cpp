#include "crashreport/ui/progress_alert_window.h"

#include <atomic>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QThread>

namespace txdv::vel {
namespace {

constexpr int MeasureWidth = 420;
constexpr int IconSide = 32;

QString ToQString(const WideString& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

TAlertRect ToAlertRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The icon, blended over the button face once; it takes no input.
class TAlertIcon : public QWidget {
public:
    TAlertIcon(QImage image, QWidget* parent) : QWidget(parent), Image(std::move(image)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setEnabled(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, Image);
    }

private:
    QImage Image;
};

bool CanShowWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The window and its parent, touched only on the GUI thread. Calls from other threads are posted
// to the application object in order, so a Display posted from a send thread is followed by its
// progress, and the window is there when they arrive.
struct TAlertWindowState {
    QPointer<TProgressAlertWindow> Window;
    QPointer<QWidget> Parent;
    // Dismissed before the GUI thread got to the show: it shows nothing (no window flashes up
    // when a held GUI thread is let go after the work is done).
    std::atomic<bool> Gone{false};
};
using AlertStatePtr = std::shared_ptr<TAlertWindowState>;

template <typename Fn>
void OnGuiThreadInOrder(const AlertStatePtr& state, Fn fn) {
    if (OnGuiThread())
        fn(*state);
    else if (QCoreApplication::instance() != nullptr)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [state, fn = std::move(fn)] { fn(*state); }, Qt::QueuedConnection);
}

void ShowNow(TAlertWindowState& state, const TProgressAlertShow& show) {
    if (state.Gone) return;
    state.Parent = reinterpret_cast<QWidget*>(show.Parent);
    if (state.Parent) state.Parent->setEnabled(false);
    state.Window = new TProgressAlertWindow(show, state.Parent.data());
    state.Window->ShowAlert(show.Activate);
}

class TQtProgressAlertView final : public IProgressAlertView {
public:
    ~TQtProgressAlertView() override {
        State->Gone = true;
        OnGuiThreadInOrder(State, [](TAlertWindowState& state) {
            if (state.Window) state.Window->Dismiss();
            if (state.Parent) {
                state.Parent->setEnabled(true);
                state.Parent->activateWindow();
            }
        });
    }

    bool Show(const TProgressAlertShow& show) override {
        if (!CanShowWidgets()) return false;
        OnGuiThreadInOrder(State, [show](TAlertWindowState& state) { ShowNow(state, show); });
        return true;
    }

    void SetTitle(const WideString& title) override {
        OnGuiThreadInOrder(State, [text = ToQString(title)](TAlertWindowState& state) {
            if (state.Window) state.Window->setWindowTitle(text);
        });
    }

    void SetLabel(const WideString& text) override {
        OnGuiThreadInOrder(State, [label = ToQString(text)](TAlertWindowState& state) {
            if (state.Window) state.Window->Label()->setText(label);
        });
    }

    void SetBarPosition(int position) override {
        OnGuiThreadInOrder(State, [position](TAlertWindowState& state) {
            if (state.Window) state.Window->Bar()->setValue(position);
        });
        Pump();
    }

    // Paints and takes what other threads posted; the user's input waits, so that nothing the
    // user does runs in the middle of the work that pumps.
    void Pump() override {
        if (OnGuiThread()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

private:
    AlertStatePtr State = std::make_shared<TAlertWindowState>();
};

std::unique_ptr<IProgressAlertView> MakeQtView() { return std::make_unique<TQtProgressAlertView>(); }

} // namespace

void InstallProgressAlertWindows() { SetProgressAlertViewFactory(&MakeQtView); }

TProgressAlertWindow::TProgressAlertWindow(const TProgressAlertShow& show, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("prgrAlertWnd"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(ToQString(show.Title));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    setFont(font);

    const QFontMetrics metrics(font);
    int textWidth = 0, textHeight = 0;
    for (const WideString& text : show.LabelTexts) {
        const QRect r = metrics.boundingRect(QRect(0, 0, MeasureWidth, 1 << 20), Qt::TextWordWrap, ToQString(text));
        textWidth = std::max(textWidth, r.width());
        textHeight = std::max(textHeight, r.height());
    }
    const bool withIcon = !show.Icon.empty();
    const int barHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    Geometry = LayoutProgressAlert(textWidth, textHeight, withIcon, barHeight);

    if (withIcon) {
        const QRgb face = palette().color(QPalette::Button).rgb() & 0xFFFFFF;
        std::vector<std::uint8_t> pixels = BlendAlphaIcon(show.Icon, IconSide, face);
        QImage image(pixels.data(), IconSide, IconSide, IconSide * 4, QImage::Format_RGB32);
        IconWidget = new TAlertIcon(image.copy(), this);
        IconWidget->setGeometry(Geometry.Icon.X, Geometry.Icon.Y, Geometry.Icon.Width, Geometry.Icon.Height);
    }
    LabelWidget = new QLabel(ToQString(show.Label), this);
    LabelWidget->setWordWrap(true);
    LabelWidget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelWidget->setGeometry(Geometry.Label.X, Geometry.Label.Y, Geometry.Label.Width, Geometry.Label.Height);
    BarWidget = new QProgressBar(this);
    BarWidget->setRange(0, BarRange);
    BarWidget->setTextVisible(false);
    BarWidget->setValue(show.BarPosition);
    BarWidget->setGeometry(Geometry.Bar.X, Geometry.Bar.Y, Geometry.Bar.Width, Geometry.Bar.Height);
    setFixedSize(Geometry.ClientWidth, Geometry.ClientHeight);
}

TProgressAlertWindow::~TProgressAlertWindow() = default;

void TProgressAlertWindow::ShowAlert(bool activate) {
    Centred = activate;
    if (activate) {
        Place();
        showNormal();
        raise();
        activateWindow();
    } else {
        SlotHeld = std::make_unique<TAlertSlot>();
        setAttribute(Qt::WA_ShowWithoutActivating);
        Place();
        show();
    }
    PlaceByKnownFrame();
}

bool TProgressAlertWindow::event(QEvent* e) {
    const bool result = QWidget::event(e);
    // A window manager frames the window some time after it is mapped; its frame is known once
    // the frame extents or the configure event that moves the window into the frame have come,
    // and both arrive as a move, a resize or a repaint.
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::Show: PlaceByKnownFrame(); break;
    default: break;
    }
    return result;
}

void TProgressAlertWindow::PlaceByKnownFrame() {
    if ((Centred || SlotHeld) && isVisible() && frameGeometry().size() != PlacedFrame) Place();
}

void TProgressAlertWindow::Place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect frame = frameGeometry();
    PlacedFrame = frame.size();
    const TAlertRect at = Centred ? PlaceAlertCentred(ToAlertRect(screen->geometry()), frame.width(), frame.height())
                                  : PlaceAlertInSlot(ToAlertRect(screen->availableGeometry()), frame.width(),
                                                     frame.height(), SlotHeld->Slot());
    move(at.X, at.Y);
}

void TProgressAlertWindow::Dismiss() {
    Dismissing = true;
    close();
    SlotHeld.reset();
    deleteLater();
}

void TProgressAlertWindow::closeEvent(QCloseEvent* event) {
    // Alt+F4 and the window manager's close button do nothing: only the work that showed the
    // alert ends it.
    if (Dismissing)
        event->accept();
    else
        event->ignore();
}

} // namespace txdv::vel
