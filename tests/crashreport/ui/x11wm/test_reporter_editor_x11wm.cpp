// The editor with its crash reporter on, under a window manager: it starts, its main window is
// framed by openbox, and it ends normally when the session ends it. The base of the tests that
// crash it for real.
#include <signal.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "support/x_session.h"

namespace {

using txdv::test::Child;
using txdv::test::RunOnDisplay;
using txdv::test::WaitForWindows;

TEST(ReporterEditorUnderWindowManager, StartsFramedAndClosesNormally) {
    const std::string display = ::getenv("DISPLAY");
    ASSERT_TRUE(txdv::test::WindowManagerRunning(display));
    Child editor({TXDV_REPORTER_APP_PATH}, display);
    ASSERT_TRUE(editor.Started());
    const auto windows = WaitForWindows(display, "^TXD Vostrane", 20000);
    ASSERT_EQ(windows.size(), 1u) << editor.Stderr();
    const std::string extents = RunOnDisplay({"xprop", "-id", windows[0], "_NET_FRAME_EXTENTS"}, display);
    EXPECT_NE(extents.find("_NET_FRAME_EXTENTS(CARDINAL) = "), std::string::npos) << extents;
    // The end a session's logout gives it: a close without the question, the reporter shut down in order.
    ::kill(editor.Pid(), SIGTERM);
    EXPECT_EQ(editor.Wait(20000), 0) << editor.Stderr();
}

} // namespace
