#pragma once
// The display mode the report's header names, from Qt's primary screen. The text is kept up to
// date on the GUI thread and read from any thread, so a report made on the crash reporter's own
// thread never touches Qt.
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// "<width>x<height>, <depth> bit" of the primary screen in pixels; empty without a screen.
WideString QtDisplayModeText();

// Makes the exception seam's DisplayModeText give QtDisplayModeText as it was last seen. Call on
// the GUI thread once the QApplication exists.
void InstallQtDisplayMode();

} // namespace txdv::vel
