// The report's display mode under an Xvfb of known size and depth, against xdpyinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/ui/display_mode.h"

namespace txdv::vel {
namespace {

// Runs xdpyinfo through a shell and returns all it printed, errors too (2>&1), so a failed run
// shows in the assertion messages; empty if the pipe cannot open.
std::string Xdpyinfo() {
    std::string out;
    FILE* pipe = ::popen("xdpyinfo 2>&1", "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(DisplayModeX11, TheHeaderNamesTheScreenAsXdpyinfoDoes) {
    const std::string info = Xdpyinfo();
    std::smatch size, depth;
    ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(dimensions:\s+(\d+)x(\d+) pixels)"))) << info;
    ASSERT_TRUE(std::regex_search(info, depth, std::regex(R"(depth of root window:\s+(\d+) planes)"))) << info;
    // The text the mode must match: dimensions 1280x1024 with 24 planes give "1280x1024, 24 bit".
    const std::string expected = size[1].str() + "x" + size[2].str() + ", " + depth[1].str() + " bit";

    // Cleared first so the next check proves InstallQtDisplayMode sets the hook; cleared again at
    // the end so later tests do not see it.
    ExceptionSeam().DisplayModeText = nullptr;
    InstallQtDisplayMode();
    ASSERT_NE(ExceptionSeam().DisplayModeText, nullptr);
    EXPECT_EQ(WideToUtf8(ExceptionSeam().DisplayModeText()), expected);
    EXPECT_EQ(WideToUtf8(QtDisplayModeText()), expected);
    ExceptionSeam().DisplayModeText = nullptr;
}

} // namespace
} // namespace txdv::vel
