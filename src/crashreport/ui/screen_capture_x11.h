#pragma once
// What only the X server knows: the stacking order of every top-level window, of every program,
// and the cursor's picture. Through the connection Qt's xcb platform already holds, or (for a
// thread that cannot wait for the GUI thread) through one of the caller's own.
#include <optional>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QWindow>

#include "crashreport/ui/screen_capture.h"

namespace txdv::vel::x11 {

// True when the program runs on Qt's xcb platform.
bool Available();

// The root window's mapped, drawn children from bottom to top (with a window manager these are
// its frames), each with its border; a child is Own when it holds one of ownWindows. Nothing
// when the server cannot be asked.
std::optional<std::vector<TStackedWindow>> StackingOrder(const std::vector<WId>& ownWindows);

// The cursor through XFixes (GetCursorImage); nothing without XFixes or when the cursor is empty.
std::optional<TCursorImage> ReadCursor();

// What a connection of the calling thread's own sees of the screen: the pixels of Area (the whole
// root window, or the box around this process's windows), the visible part of those windows
// (when only they were asked for) and the cursor.
struct TOwnConnectionShot {
    QImage Shot;
    QRect Area;
    std::optional<QRegion> OwnRegion;
    std::optional<TCursorImage> Cursor;
};
// Works on any thread, whatever the GUI thread does: it opens a connection to $DISPLAY of its own
// and closes it again. This process's windows are those whose _NET_WM_PID is its pid. Nothing
// when the server cannot be reached, the screen is not 24/32-bit true colour, or (own windows
// only) none of this process's windows is visible.
std::optional<TOwnConnectionShot> CaptureThroughOwnConnection(bool ownWindowsOnly);

} // namespace txdv::vel::x11
