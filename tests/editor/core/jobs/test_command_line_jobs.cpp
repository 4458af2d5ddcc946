// The /settovc and /settosa jobs, run as the program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "editor/core/jobs/command_line_jobs.h"
#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::ScriptedUiPort;

// The program's exit code, or -1 when it did not exit normally, together with everything it wrote
// to stderr.
struct RunResult {
    int exitCode;
    std::string errors;
};

// Runs the built program through the shell with its stderr sent to stderr.txt in the given folder,
// then reads that file back. The arguments are appended raw, so callers quote any paths
// themselves.
RunResult RunApp(const std::string& arguments, const std::filesystem::path& dir) {
    const auto errFile = dir / "stderr.txt";
    // Without any display: the jobs need none, and the program never waits in a window here.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") + TXDV_APP_PATH +
                                "' " + arguments + " 2>'" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    const auto err = testing::ReadBytes(errFile);
    // WIFEXITED is false when the child was ended by a signal; that case maps to -1 so it still
    // counts as a failure.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

// A VC dictionary with one texture each of 8-bit, DXT, 16-bit and 32-bit format. Each call builds
// the same bytes, so a later call can serve as the expected content after a round trip.
std::vector<std::uint8_t> SampleDictionary() {
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(testing::MakeUncompressed("pal", 4, 4, PixelFormat::Bit8, 1, 1));
    list.push_back(testing::MakeDxt("dxt", 8, 8, 1, 3, 1, 2));
    list.push_back(testing::MakeUncompressed("hi", 3, 2, PixelFormat::Bit16, 0, 3));
    list.push_back(testing::MakeUncompressed("true", 5, 5, PixelFormat::Bit32, 1, 4));
    testing::SetTextures(state, std::move(list));
    state.RwVersion = RwVersionGTAVC;
    return BuildTxd(state).Data();
}

EditorState Open(const std::filesystem::path& file) {
    EditorState s;
    ScriptedUiPort ui;
    EXPECT_TRUE(OpenTxd(s, ui, file));
    return s;
}

TEST(CommandLineJobs, SetToSanAndreasKeepsEveryTexture) {
    const auto dir = testing::TestFolder("settosa");
    testing::WriteBytes(dir / "x.txd", SampleDictionary());
    // Read before the job runs, so every texture can be compared after the conversion.
    const EditorState before = Open(dir / "x.txd");

    const RunResult r = RunApp("/settosa '" + (dir / "x.txd").string() + "'", dir);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const auto bytes = testing::ReadBytes(dir / "x.txd");
    // Bytes 8 to 11 hold the outer chunk's version stamp, which must now be the fixed SA value.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 12),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0x03, 0x18}));
    EXPECT_EQ(bytes[26], 2);
    EXPECT_EQ(bytes[27], 0);

    const EditorState after = Open(dir / "x.txd");
    // The version change must leave every texture's name, kind, alpha, format, pixels, palette and
    // all MaxLevels level entries exactly as they were.
    ASSERT_EQ(after.ImageCount, before.ImageCount);
    for (int i = 0; i < before.ImageCount; ++i) {
        SCOPED_TRACE(i);
        const Ttxdimagepack& a = *before.Images[i];
        const Ttxdimagepack& b = *after.Images[i];
        EXPECT_EQ(b.Name, a.Name);
        EXPECT_EQ(b.DxtKind, a.DxtKind);
        EXPECT_EQ(b.HasAlpha, a.HasAlpha);
        EXPECT_EQ(b.Picture.Format(), a.Picture.Format());
        EXPECT_EQ(testing::PixelBytes(b.Picture), testing::PixelBytes(a.Picture));
        EXPECT_EQ(b.Palette, a.Palette);
        for (int l = 0; l < MaxLevels; ++l) EXPECT_EQ(b.Levels[l], a.Levels[l]);
    }

    // And back, with the switch in capitals.
    const RunResult back = RunApp("/SETTOVC '" + (dir / "x.txd").string() + "'", dir);
    ASSERT_EQ(back.exitCode, 0) << back.errors;
    EXPECT_EQ(testing::ReadBytes(dir / "x.txd"), SampleDictionary());
}

TEST(CommandLineJobs, FailuresExitNonZeroAndTouchNothing) {
    const auto dir = testing::TestFolder("jobfail");
    auto cut = SampleDictionary();
    // Halving the file cuts it in the middle of its data.
    cut.resize(cut.size() / 2);
    testing::WriteBytes(dir / "cut.txd", cut);
    // The content is a valid dictionary, but the .png name alone makes the job refuse it.
    testing::WriteBytes(dir / "pic.png", SampleDictionary());
    struct Case {
        std::string args;
        const char* message;
    };
    // Each case pairs the arguments with a piece of text that stderr must contain.
    const Case cases[] = {
        {"/settosa '" + (dir / "cut.txd").string() + "'", "cut.txd"},
        {"/settovc '" + (dir / "missing.txd").string() + "'", "missing.txd"},
        {"/settosa '" + (dir / "pic.png").string() + "'", "not a .txd file"},
        {"/settosa", "needs the name of a dictionary"},
        {"", "need a display"},
        {"/bogus x", "unknown switch \"/bogus\"; the jobs are /settovc <txd>, /settosa <txd>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunApp(c.args, dir);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    }
    // None of the failing runs changed an existing file or created a missing one.
    EXPECT_EQ(testing::ReadBytes(dir / "cut.txd"), cut);
    EXPECT_EQ(testing::ReadBytes(dir / "pic.png"), SampleDictionary());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.txd"));
}

TEST(CommandLineJobs, ConsoleAnswersWithoutWaiting) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The port writes to the given stream and answers at once, without reading input. Plain
    // messages get Ok, Yes/No/Cancel questions get Cancel, Yes/No questions get No, and the input
    // box and save dialog report failure and leave their value unchanged.
    ConsoleUiPort ui(out);
    EXPECT_EQ(ui.MessageBox("one\rtwo", MsgButtons::Ok), MsgAnswer::Ok);
    EXPECT_EQ(ui.MessageBox("File has changed, save?", MsgButtons::YesNoCancel), MsgAnswer::Cancel);
    EXPECT_EQ(ui.MessageBox("Do you wish to continue loading file?", MsgButtons::YesNo), MsgAnswer::No);
    std::string value = "kept";
    EXPECT_FALSE(ui.InputBox("c", "p", value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(ui.SaveFileDialog("*.txd|*.txd", "x.txd"));
    // tmpfile opens the file for reading and writing, so rewinding lets the test read back what
    // the port wrote.
    std::rewind(out);
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    // Each "\r" becomes a line break. Questions are echoed with the answer given, and the input
    // box and save dialog write nothing.
    EXPECT_EQ(std::string(text, n),
              "one\ntwo\nFile has changed, save? [answered Cancel]\n"
              "Do you wish to continue loading file? [answered No]\n");
}

TEST(CommandLineJobs, EmptyDictionaryIsNotRewritten) {
    const auto dir = testing::TestFolder("jobempty");
    auto empty = SampleDictionary();
    // The first 40 bytes are kept and the outer size is set to 28, so the 12-byte header plus 28
    // bytes matches the file length while no texture remains.
    empty.resize(40);
    PutU32(empty, 4, 28);
    testing::WriteBytes(dir / "e.txd", empty);
    EditorState state;
    ScriptedUiPort ui;
    // Called in-process, the job fails with a nonzero code and leaves the file byte for byte as it
    // was.
    EXPECT_NE(SetVersionJob(state, ui, dir / "e.txd", GameIdSA), 0);
    EXPECT_EQ(testing::ReadBytes(dir / "e.txd"), empty);
    // An unknown switch returns 1 and leaves a message listing the jobs in JobList.
    EXPECT_EQ(RunCommandLineJob(state, ui, {"/frobnicate"}), 1);
    EXPECT_EQ(ui.messages.back(), std::string("unknown switch \"/frobnicate\"; the jobs are ") + JobList);
    EXPECT_EQ(RunCommandLineJob(state, ui, {"/build"}), 1);
    EXPECT_EQ(ui.messages.back(), "/build needs the name of a model");
    // A first argument that is not a switch is no job at all, which is reported as -1 rather than
    // as an error.
    EXPECT_EQ(RunCommandLineJob(state, ui, {"no-switch.txd"}), -1);
    EXPECT_EQ(RunCommandLineJob(state, ui, {"/compress", "only-one.txd"}), 1);
    EXPECT_EQ(ui.messages.back(), "/compress needs an input and an output dictionary");
}

} // namespace
} // namespace txdv::editor
