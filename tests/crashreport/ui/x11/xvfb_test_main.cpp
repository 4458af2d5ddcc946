// The main of the tests that need a real X server: an Xvfb of their own (the display number it
// picks itself, -displayfd), with openbox on it for the tests of windows under a window manager,
// a private runtime folder for the alert slots, a QApplication on the xcb platform, then the
// GoogleTest run. The server is ended after the application has gone.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/x_session.h"

#include <QApplication>
#include <QStyleFactory>

// On the xcb platform Qt talks to the session bus, and libdbus keeps a buffer it never frees: a leak
// of the system library, not of ours, that LeakSanitizer would otherwise count against every test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it) needs no server.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
#ifdef TXDV_TEST_WINDOW_MANAGER
    txdv::test::XSession server(true);
#else
    txdv::test::XSession server(false);
#endif
    if (!server.Ok()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "txdv-xvfb.XXXXXX").string();
    if (::mkdtemp(runtime.data()) != nullptr) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int result;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
    return result;
}
