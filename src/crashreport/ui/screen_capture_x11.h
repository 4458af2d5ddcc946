#pragma once
// What only the X server knows: the stacking order of every top-level window, of every program,
// and the cursor's picture. Through the connection Qt's xcb platform already holds.
#include <optional>
#include <vector>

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

} // namespace txdv::vel::x11
