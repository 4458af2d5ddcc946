// The editor with its crash reporter on, under a window manager: it starts, its main window is
// framed by openbox, and it ends normally when the session ends it, by a signal or by taking its
// X server away. The base of the tests that crash it for real.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/program_copy.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using txdv::test::Child;
using txdv::test::RunOnDisplay;
using txdv::test::TProgramCopy;
using txdv::test::WaitForWindows;
using txdv::test::XSession;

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

TEST(ReporterEditorUnderWindowManager, TheXServerGoingAwayEndsItWithQtsCodeAndNoReport) {
    // At the end of a desktop session the X server goes away. Qt says so and calls exit(1), as it
    // does without the crash reporter: that is a normal end, with no report, and the C library
    // finds nothing wrong with the heap on the way out. With the freeze watch and without.
    for (const char* program : {TXDV_REPORTER_APP_PATH, TXDV_FREEZE_WATCH_APP_PATH}) {
        SCOPED_TRACE(program);
        TProgramCopy copy(program);
        ASSERT_TRUE(fs::exists(copy.Program));
        fs::create_directory(copy.Dir / "tmp");
        auto session = std::make_unique<XSession>(true);
        ASSERT_TRUE(session->Ok());
        Child editor({copy.Program.string()}, session->Display(), {"TMPDIR=" + (copy.Dir / "tmp").string()});
        ASSERT_TRUE(editor.Started());
        ASSERT_EQ(WaitForWindows(session->Display(), "^TXD Vostrane", 20000).size(), 1u) << editor.Stderr();

        session.reset();
        EXPECT_EQ(editor.Wait(60000), 1) << editor.Stderr();
        EXPECT_FALSE(fs::exists(copy.Report()));
        EXPECT_TRUE(fs::is_empty(copy.Dir / "tmp")) << "the private temporary folder goes with exit() too";
        const std::string err = editor.Stderr();
        EXPECT_NE(err.find("The X11 connection broke"), std::string::npos) << err;
        for (const char* word : {"terminate called", "double free", "corrupted", "free(): ", "malloc", "velExcept",
                                 "Sanitizer"})
            EXPECT_EQ(err.find(word), std::string::npos) << word << "\n" << err;
    }
}

} // namespace
