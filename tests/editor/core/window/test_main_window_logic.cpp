// The main window's rules without a window: the close question, the room check, the export
// button and its commands, and the dictionary named on the command line.
#include <gtest/gtest.h>

#include <functional>

#include "editor/core/window/main_window_logic.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;
using testing::SetTextures;
using testing::TestFolder;

// Replaces the dictionary with a single 4x4 opaque 32-bit texture, so a test can check the
// dictionary survives.
void OneTexture(EditorState& state, const std::string& name = "wall") {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed(name, 4, 4, PixelFormat::Bit32, 0));
    SetTextures(state, std::move(list));
}

// One table row per way the save question can go; each row gets a fresh state and port.
TEST(FormCloseQuery, EachAnswerToTheSaveQuestion) {
    const fs::path folder = TestFolder("close_query");
    struct Case {
        const char* name;
        bool changed;
        std::optional<MsgAnswer> answer;
        // False points CurrentFile into a folder that does not exist, so the save fails.
        bool fileWritable;
        bool closes;
        bool written;
    };
    const Case cases[] = {
        {"unchanged", false, std::nullopt, true, true, false},
        {"no", true, MsgAnswer::No, true, true, false},
        {"cancel", true, MsgAnswer::Cancel, true, false, false},
        {"yes", true, MsgAnswer::Yes, true, true, true},
        // The save fails and Save As is cancelled: the window and the changes stay.
        {"yes-fails", true, MsgAnswer::Yes, false, false, false},
    };
    for (const Case& c : cases) {
        EditorState state;
        OneTexture(state);
        state.FileChanged = c.changed ? 1 : 0;
        state.CurrentFile = c.fileWritable ? folder / (std::string(c.name) + ".txd")
                                           : folder / "missing-folder" / "x.txd";
        ScriptedUiPort ui;
        // In "yes-fails" the Save As dialog that follows finds saveNames empty and returns
        // nullopt, which counts as cancelled.
        if (c.answer) ui.answers.push_back(*c.answer);
        EXPECT_EQ(FormCloseQuery(state, ui), c.closes) << c.name;
        EXPECT_EQ(ui.questions.size(), c.changed ? 1u : 0u) << c.name;
        if (c.changed) {
            EXPECT_EQ(ui.questions[0].text, "File has changed, save?");
        }
        // A file exists afterwards only when "yes" saved it.
        EXPECT_EQ(fs::exists(state.CurrentFile), c.written) << c.name;
        // The changed flag is cleared only when the file was really written.
        EXPECT_EQ(state.FileChanged, c.changed && !c.written ? 1 : 0) << c.name;
        // The dictionary is never dropped, whatever the answer.
        EXPECT_EQ(state.ImageCount, 1) << c.name;
    }
}

// One below MaxImages passes silently; at MaxImages one message comes up and names the 2048 limit.
TEST(RoomForTexture, AFullDictionaryGetsAMessage) {
    EditorState state;
    ScriptedUiPort ui;
    state.ImageCount = MaxImages - 1;
    EXPECT_TRUE(RoomForTexture(state, ui));
    state.ImageCount = MaxImages;
    EXPECT_FALSE(RoomForTexture(state, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("2048"), std::string::npos);
    state.ImageCount = 0;
}

// A UiPort whose event passes run what the user does meanwhile.
class EventScriptPort : public ScriptedUiPort {
public:
    // Run at most once, at the next event pass after it is set.
    std::function<void()> onEvents;
    void ProcessEvents() override {
        ScriptedUiPort::ProcessEvents();
        if (onEvents) {
            // Moved out and cleared before running, so a click made inside run() cannot set it off
            // again.
            auto run = std::move(onEvents);
            onEvents = nullptr;
            run();
        }
    }
};

// From Idle a click waits its 30 ms delay while pumping events, then opens the menu with the state
// still Waiting and exports nothing.
TEST(ExportButton, OneClickWaitsThenOpensTheMenu) {
    EventScriptPort ui;
    ExportState state = ExportState::Idle;
    int bmp = 0, popups = 0;
    ExportState duringPopup{};
    btn_export1Click(state, ui, [&] { ++bmp; }, [&] { ++popups; duringPopup = state; },
                     std::chrono::milliseconds(30));
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(bmp, 0);
    EXPECT_EQ(duringPopup, ExportState::Waiting);
    EXPECT_GT(ui.eventPasses, 0);
    // The menu was closed without a choice: the next click exports BMP at once.
    EXPECT_EQ(state, ExportState::Waiting);
    // A click in Waiting exports BMP at once with no delay or menu, and the state becomes Done.
    btn_export1Click(state, ui, [&] { ++bmp; }, [&] { ++popups; }, std::chrono::milliseconds(30));
    EXPECT_EQ(bmp, 1);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(state, ExportState::Done);
}

// The hook clicks a second time during the first click's wait: that inner click exports BMP, and
// the outer click then returns without opening the menu, leaving Idle.
TEST(ExportButton, ASecondClickWhileWaitingExportsBmpAndNoMenuOpens) {
    EventScriptPort ui;
    ExportState state = ExportState::Idle;
    int bmp = 0, popups = 0;
    const auto exportBmp = [&] { ++bmp; };
    const auto popup = [&] { ++popups; };
    ui.onEvents = [&] { btn_export1Click(state, ui, exportBmp, popup, std::chrono::milliseconds(30)); };
    const auto start = std::chrono::steady_clock::now();
    // The wait ends at the second click, far sooner than its own end (the bound only has to lie
    // between what a loaded machine takes and that end).
    btn_export1Click(state, ui, exportBmp, popup, std::chrono::seconds(120));
    // The 120 s delay was cut short; anything under 20 s proves the wait ended early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(bmp, 1);
    EXPECT_EQ(popups, 0);
    EXPECT_EQ(state, ExportState::Idle);
}

// Every case starts in Waiting with one save name scripted. Single exports end in Done even when
// cancelled or with no selection. The all-textures exports write files named after each texture
// into the chosen path's folder, and a cancelled one stays Waiting.
TEST(ExportButton, CommandsSetTheStateAsTheirDialogsAllow) {
    const fs::path folder = TestFolder("export_commands");
    EditorState dictionary;
    OneTexture(dictionary, "brick");
    struct Case {
        ExportCommand command;
        std::optional<fs::path> chosen;
        int selected;
        ExportState after;
        const char* written;
    };
    const Case cases[] = {
        {ExportCommand::Bmp, folder / "one", 0, ExportState::Done, "one.bmp"},
        {ExportCommand::Tga, folder / "two", 0, ExportState::Done, "two.tga"},
        {ExportCommand::Png, folder / "three", 0, ExportState::Done, "three.png"},
        {ExportCommand::Png, std::nullopt, 0, ExportState::Done, nullptr},  // cancelled: Done all the same
        {ExportCommand::Bmp, folder / "none", -1, ExportState::Done, nullptr},  // no selection: nothing
        {ExportCommand::AllPng, folder / "anything", 0, ExportState::Done, "brick.png"},
        {ExportCommand::AllTga, std::nullopt, 0, ExportState::Waiting, nullptr},  // cancelled: still waiting
    };
    for (const Case& c : cases) {
        ScriptedUiPort ui;
        // A nullopt entry scripts a cancelled save dialog.
        ui.saveNames.push_back(c.chosen);
        ExportState state = ExportState::Waiting;
        RunExportCommand(c.command, state, dictionary, ui, c.selected);
        EXPECT_EQ(state, c.after);
        if (c.written) {
            EXPECT_TRUE(fs::is_regular_file(folder / c.written)) << c.written;
        }
        // No case, not even a cancel or a missing selection, shows a message.
        EXPECT_TRUE(ui.messages.empty());
    }
    // The case with selection -1 wrote nothing under its chosen name.
    EXPECT_FALSE(fs::exists(folder / "none.bmp"));
}

TEST(CommandLine, APlainFileNameOpensTheDictionary) {
    const fs::path folder = TestFolder("command_line_open");
    EditorState source;
    OneTexture(source, "road");
    source.RwVersion = RwVersionGTAVC;
    ScriptedUiPort saving;
    // Writes a real dictionary through its own port, so the opening port below starts with no
    // recorded messages.
    SaveTxd(source, saving, folder / "roads.txd");

    EditorState state;
    ScriptedUiPort ui;
    // The file name is the only argument given.
    EXPECT_TRUE(OpenCommandLineFile(state, ui, {(folder / "roads.txd").string()}));
    EXPECT_EQ(state.ImageCount, 1);
    EXPECT_EQ(state.Images[0]->Name, "road");
    // The caption shows the file name without its folder.
    EXPECT_EQ(state.Caption, "TXD Vostrane: roads.txd");
    EXPECT_EQ(state.FileChanged, 0);

    // Nothing given opens nothing and says nothing; a bad name says which file.
    EXPECT_FALSE(OpenCommandLineFile(state, ui, {}));
    EXPECT_TRUE(ui.messages.empty());
    testing::WriteBytes(folder / "notes.txt", {1, 2, 3});
    // A missing file, a file that is not a dictionary, and a folder: each gives one message
    // containing the path, and the dictionary already open stays loaded.
    for (const fs::path& bad : {folder / "gone.txd", folder / "notes.txt", folder}) {
        ScriptedUiPort badUi;
        EXPECT_FALSE(OpenCommandLineFile(state, badUi, {bad.string()}));
        ASSERT_EQ(badUi.messages.size(), 1u);
        EXPECT_NE(badUi.messages[0].find(bad.string()), std::string::npos);
        EXPECT_EQ(state.Images[0]->Name, "road");  // the open dictionary stays
    }
}

} // namespace
} // namespace txdv::editor
