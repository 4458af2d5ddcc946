#include "crashreport/ui/progress_alert_window.h"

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

// Runs fn on the GUI thread: at once when called there, else posted to target (and dropped when
// target is gone by then).
template <typename Fn>
void OnWindowThread(QObject* target, Fn fn) {
    if (target == nullptr) return;
    if (OnGuiThread())
        fn();
    else
        QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

class TQtProgressAlertView final : public IProgressAlertView {
public:
    ~TQtProgressAlertView() override {
        QPointer<TProgressAlertWindow> window = Window;
        QPointer<QWidget> parent = Parent;
        OnWindowThread(window.data(), [window, parent] {
            if (window) window->Dismiss();
            if (parent) {
                parent->setEnabled(true);
                parent->activateWindow();
            }
        });
    }

    bool Show(const TProgressAlertShow& show) override {
        if (!OnGuiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
        Parent = reinterpret_cast<QWidget*>(show.Parent);
        if (Parent) Parent->setEnabled(false);
        Window = new TProgressAlertWindow(show, Parent.data());
        Window->ShowAlert(show.Activate);
        return true;
    }

    void SetTitle(const WideString& title) override {
        QPointer<TProgressAlertWindow> window = Window;
        OnWindowThread(window.data(), [window, text = ToQString(title)] {
            if (window) window->setWindowTitle(text);
        });
    }

    void SetLabel(const WideString& text) override {
        QPointer<TProgressAlertWindow> window = Window;
        OnWindowThread(window.data(), [window, label = ToQString(text)] {
            if (window) window->Label()->setText(label);
        });
    }

    void SetBarPosition(int position) override {
        QPointer<TProgressAlertWindow> window = Window;
        if (window && OnGuiThread()) {
            window->Bar()->setValue(position);
            Pump();
            return;
        }
        OnWindowThread(window.data(), [window, position] {
            if (window) window->Bar()->setValue(position);
        });
    }

    void Pump() override {
        if (OnGuiThread()) QCoreApplication::processEvents();
    }

private:
    QPointer<TProgressAlertWindow> Window;
    QPointer<QWidget> Parent;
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
    if (activate) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const TAlertRect at =
                PlaceAlertCentred(ToAlertRect(screen->geometry()), frameGeometry().width(), frameGeometry().height());
            move(at.X, at.Y);
        }
        showNormal();
        raise();
        activateWindow();
        return;
    }
    SlotHeld = std::make_unique<TAlertSlot>();
    setAttribute(Qt::WA_ShowWithoutActivating);
    PlaceInSlot();
    show();
    // A window manager adds its frame only once the window is mapped: place it again by the frame.
    if (frameGeometry().size() != size()) PlaceInSlot();
}

void TProgressAlertWindow::PlaceInSlot() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect frame = frameGeometry();
    const TAlertRect at =
        PlaceAlertInSlot(ToAlertRect(screen->availableGeometry()), frame.width(), frame.height(), SlotHeld->Slot());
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
