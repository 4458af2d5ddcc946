#pragma once
// Screenshots for bug reports: the whole virtual screen (every monitor) with the mouse cursor, or
// only what can be seen of this program's own windows, the rest white.
//
// On X11 the screen is read through Qt, the stacking order of all windows from the X server and
// the cursor through XFixes. Elsewhere (Wayland, offscreen) a program cannot read the screen:
// the whole-screen capture is nil and the own-windows capture renders the program's windows
// itself, without the cursor and without whatever covers them. Every failure is nil.
//
// Any thread: off the GUI thread the picture is taken there when that thread answers within a
// second, else (it is held, frozen or crashed) through an X11 connection of the caller's own.
#include <optional>
#include <vector>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include "crashreport/delivery/pictures/nv_bitmap.h"

namespace txdv::vel {

NVBitmapPtr CaptureScreen(bool ownWindowsOnly);

// The virtual screen: the union of the monitors' rectangles (the first one alone when the union
// is empty).
QRect VirtualScreenRect(const QList<QRect>& screens);

// A top-level window in the stacking order: its outer rectangle in screen coordinates, and
// whether it is one of this program's visible, not minimised windows.
struct TStackedWindow {
    QRect Frame;
    bool Own = false;
};
// What can be seen of the own windows of a stack listed bottom to top: each own window minus
// every window above it, of any program.
QRegion VisibleOwnRegion(const std::vector<TStackedWindow>& bottomToTop);

// The mouse cursor as the screen shows it: its picture (premultiplied ARGB), its hot spot inside
// the picture and the pointer position on the screen.
struct TCursorImage {
    QImage Image;
    QPoint HotSpot;
    QPoint Position;
};
// The current cursor; nothing where the platform does not tell (only X11 with XFixes does).
std::optional<TCursorImage> ReadMouseCursor();
// Blends the cursor into the bitmap with its hot spot at the pointer position, for a bitmap whose
// top-left pixel shows screen point origin.
void DrawMouseCursor(INVBitmap& bitmap, QPoint origin, const TCursorImage& cursor);

} // namespace txdv::vel
