/*
 * Captures the screen or only the program's own windows into an NV bitmap, returning null when
 * that is impossible. On the GUI thread it grabs through X11. Without X11, the own widgets render
 * themselves, but only for own-window captures. Other threads post the capture to the GUI thread
 * and wait up to GuiAnswerMs; without an answer they grab through a separate X11 connection. For
 * own-window captures the grab is cut to the bounding box of the own frames, and what other
 * windows cover is painted white. The mouse cursor is blended in last.
 */
#include "crashreport/ui/screen_capture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include "crashreport/capture/catching/holding.h"
#include "crashreport/ui/nv_bitmap_qt.h"
#include "crashreport/ui/screen_capture_x11.h"

namespace txdv::vel {
namespace {

// How long a capture off the GUI thread waits for that thread to take the picture.
constexpr int GuiAnswerMs = 1000;

bool FitsBitmap(const QRect& r) {
    // The product is taken in 64 bits so large screens cannot overflow int; 4 is the bytes per
    // RGB32 pixel.
    return !r.isEmpty() &&
           static_cast<std::uint64_t>(r.width()) * static_cast<std::uint64_t>(r.height()) * 4 <= MaxBitmapDataSize;
}

bool OnGuiThread() {
    return qGuiApp != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool IsShownWindow(const QWindow* w) {
    // Requiring a platform handle means winId below returns an existing native window.
    return w->isVisible() && (w->windowStates() & Qt::WindowMinimized) == 0 && !w->geometry().isEmpty() &&
           w->handle() != nullptr;
}

// The screen's pixels of area (screen coordinates). X11's root window spans every monitor, so one
// grab through the primary screen (whose coordinates it takes relative to itself) reads them all.
QImage GrabArea(const QRect& area) {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return {};
    // grabWindow takes coordinates relative to the primary screen: with the primary at (1920,0),
    // an area at (0,0) becomes (-1920,0).
    const QPoint at = area.topLeft() - primary->geometry().topLeft();
    const QPixmap shot = primary->grabWindow(0, at.x(), at.y(), area.width(), area.height());
    if (shot.isNull()) return {};
    QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    // A grab of another size is scaled to the area, so later offsets from area.topLeft() still
    // line up.
    if (image.size() != area.size()) image = image.scaled(area.size());
    return image;
}

// Only the parts of shot inside region (screen coordinates) are kept; the rest is white.
QImage KeepRegion(const QImage& shot, const QRect& area, const QRegion& region) {
    QImage white(area.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    QPainter p(&white);
    // The region is in screen coordinates, so it is moved into the image's coordinates before
    // clipping.
    p.setClipRegion(region.translated(-area.topLeft()));
    p.drawImage(0, 0, shot);
    p.end();
    return white;
}

NVBitmapPtr CaptureX11(bool ownWindowsOnly) {
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
    const QRect virtualScreen = VirtualScreenRect(screens);
    if (!FitsBitmap(virtualScreen)) return nullptr;
    QRect area = virtualScreen;
    QRegion ownRegion;
    if (ownWindowsOnly) {
        std::vector<WId> own;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (IsShownWindow(w)) own.push_back(w->winId());
        // No shown own window, or no stacking order from X11, means nothing to capture.
        if (own.empty()) return nullptr;
        const auto stack = x11::StackingOrder(own);
        if (!stack) return nullptr;
        QRect box;
        for (const TStackedWindow& w : *stack)
            if (w.Own) box |= w.Frame;
        // The box joins the own frames, including parts that other windows cover; the whitening
        // below removes those.
        area = box & virtualScreen;
        ownRegion = VisibleOwnRegion(*stack) & area;
        if (area.isEmpty() || ownRegion.boundingRect().isEmpty()) return nullptr;
    }
    QImage shot = GrabArea(area);
    if (shot.isNull()) return nullptr;
    if (ownWindowsOnly) shot = KeepRegion(shot, area, ownRegion);
    NVBitmapPtr bitmap = NVBitmapFromImage(shot);
    if (!bitmap) return nullptr;
    // The cursor is placed relative to the grabbed area's top-left, not the virtual screen's.
    if (const auto cursor = x11::ReadCursor()) DrawMouseCursor(*bitmap, area.topLeft(), *cursor);
    return bitmap;
}

// Where nothing can read the screen, the own windows draw themselves (client areas, without what
// lies over them).
NVBitmapPtr RenderOwnWindows() {
    QList<QWidget*> shown;
    QRect box;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->isMinimized() || w->geometry().isEmpty()) continue;
        shown.push_back(w);
        box |= w->geometry();
    }
    if (shown.empty() || !FitsBitmap(box)) return nullptr;
    QImage image(box.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // grab() renders each widget's own contents, so frames and other programs' windows are
    // missing. Later widgets paint over earlier ones where they overlap, on a white ground.
    for (QWidget* w : shown) p.drawPixmap(w->geometry().topLeft() - box.topLeft(), w->grab());
    p.end();
    return NVBitmapFromImage(image);
}

NVBitmapPtr CaptureOnGuiThread(bool ownWindowsOnly) {
    if (x11::Available()) return CaptureX11(ownWindowsOnly);
    // Without X11, a whole-screen capture yields null, and so does a program without widgets.
    return ownWindowsOnly && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr ? RenderOwnWindows()
                                                                                                  : nullptr;
}

// The GUI thread takes the picture when it answers in time; nothing when it does not (it is
// held, frozen, or crashed and waits for the report), and then it never takes it late either.
std::optional<NVBitmapPtr> CaptureOnAnsweringGuiThread(bool ownWindowsOnly) {
    // Held threads get no post at all, because the GUI thread would not answer in time.
    if (qGuiApp == nullptr || ThreadsHeld()) return std::nullopt;
    struct TAsk {
        std::promise<NVBitmapPtr> Shot;
        std::atomic<bool> GivenUp{false};
    };
    // Shared ownership keeps the promise alive for the queued call after this thread has returned.
    auto ask = std::make_shared<TAsk>();
    std::future<NVBitmapPtr> shot = ask->Shot.get_future();
    QMetaObject::invokeMethod(
        qGuiApp,
        [ask, ownWindowsOnly] { ask->Shot.set_value(ask->GivenUp ? nullptr : CaptureOnGuiThread(ownWindowsOnly)); },
        Qt::QueuedConnection);
    // The optional separates "the GUI thread answered", even with null, from "no answer". Only no
    // answer leads to the own-connection fallback.
    if (shot.wait_for(std::chrono::milliseconds(GuiAnswerMs)) == std::future_status::ready) return shot.get();
    ask->GivenUp = true;
    return std::nullopt;
}

NVBitmapPtr CaptureThroughOwnX11Connection(bool ownWindowsOnly) {
    // Only the xcb platform has an X11 display to connect to.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto grab = x11::CaptureThroughOwnConnection(ownWindowsOnly);
    if (!grab) return nullptr;
    // An own-window grab is whitened outside the visible own region, as CaptureX11 does.
    if (grab->OwnRegion) grab->Shot = KeepRegion(grab->Shot, grab->Area, *grab->OwnRegion);
    NVBitmapPtr bitmap = NVBitmapFromImage(grab->Shot);
    if (bitmap && grab->Cursor) DrawMouseCursor(*bitmap, grab->Area.topLeft(), *grab->Cursor);
    return bitmap;
}

} // namespace

NVBitmapPtr CaptureScreen(bool ownWindowsOnly) {
    if (qGuiApp == nullptr) return nullptr;
    if (OnGuiThread()) return CaptureOnGuiThread(ownWindowsOnly);
    // A null answer from the GUI thread is returned as is, without trying the own connection.
    if (auto shot = CaptureOnAnsweringGuiThread(ownWindowsOnly)) return *shot;
    return CaptureThroughOwnX11Connection(ownWindowsOnly);
}

QRect VirtualScreenRect(const QList<QRect>& screens) {
    QRect all;
    for (const QRect& r : screens) all |= r;
    // If every screen rectangle is empty, the first one is returned as it stands.
    if (all.isEmpty() && !screens.isEmpty()) return screens.front();
    return all;
}

QRegion VisibleOwnRegion(const std::vector<TStackedWindow>& bottomToTop) {
    QRegion visible;
    for (std::size_t i = 0; i < bottomToTop.size(); ++i) {
        if (!bottomToTop[i].Own || bottomToTop[i].Frame.isEmpty()) continue;
        QRegion part(bottomToTop[i].Frame);
        // Every window above subtracts, own or not. An own window above adds its part back when
        // its turn comes. Example: own A (0,0,100x100) under a foreign B at (50,0,100x100) keeps
        // only x 0..49.
        for (std::size_t above = i + 1; above < bottomToTop.size(); ++above) part -= bottomToTop[above].Frame;
        visible |= part;
    }
    return visible;
}

std::optional<TCursorImage> ReadMouseCursor() { return x11::ReadCursor(); }

void DrawMouseCursor(INVBitmap& bitmap, QPoint origin, const TCursorImage& cursor) {
    const QImage image = cursor.Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Cursor at (500,300), hot spot (4,4), origin (100,100): the image starts at (396,196). Rows
    // and columns outside the bitmap are skipped.
    const QPoint at = cursor.Position - cursor.HotSpot - origin;
    for (int cy = 0; cy < image.height(); ++cy) {
        const int y = at.y() + cy;
        if (y < 0 || y >= bitmap.Height()) continue;
        const auto* src = reinterpret_cast<const std::uint32_t*>(image.constScanLine(cy));
        std::uint8_t* row = bitmap.TopDownRow(y);
        for (int cx = 0; cx < image.width(); ++cx) {
            const int x = at.x() + cx;
            if (x < 0 || x >= bitmap.Width()) continue;
            const std::uint32_t s = src[cx];
            const std::uint32_t keep = 255 - (s >> 24);
            std::uint8_t* d = row + static_cast<std::size_t>(x) * 4;
            // Premultiplied source over the screen: d = s + d * (1 - alpha).
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t sc = (s >> (8 * ch)) & 0xFF;
                // Worked: alpha 128 gives keep 127, and source 100 over 200 gives 100 + (25400 +
                // 127) / 255 = 200. The +127 rounds, and the min caps at 255. The fourth byte is
                // left as it was.
                d[ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sc + (d[ch] * keep + 127) / 255));
            }
        }
    }
}

} // namespace txdv::vel
