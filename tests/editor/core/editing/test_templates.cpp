// Template files: names, what a template holds, inserting one, and managing the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/errors.h"
#include "editor/core/editing/templates.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::PixelBytes;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::U32;

// Only the last extension is replaced, so old.brick.tga keeps its inner dot. Path separators, the
// characters : ? | and tab, an empty name, a bare extension and .. all give an empty path instead
// of a file.
TEST(TemplateFileFor, ExtensionBecomesTemplateAndBadNamesAreRefused) {
    const fs::path folder = "/t";
    struct Case {
        const char* entered;
        const char* file;  // "" when refused
    };
    const Case cases[] = {
        {"brick.png", "brick.template"}, {"brick", "brick.template"}, {"old.brick.tga", "old.brick.template"},
        {"a:b", ""}, {"a/b", ""}, {"a\\b", ""}, {"what?", ""}, {"x|y", ""}, {"tab\there", ""},
        {"", ""}, {".png", ""}, {"..", ""},
    };
    for (const Case& c : cases) {
        const fs::path got = TemplateFileFor(folder, c.entered);
        // An empty expected string stands for refusal and is compared against a
        // default-constructed path.
        EXPECT_EQ(got, *c.file ? folder / c.file : fs::path()) << c.entered;
    }
}

// Each test gets two textures, an uncompressed 32-bit wall at index 0 and a DXT glass at index 1.
// The dictionary's version is set to GTAVC so written templates carry it.
struct Templates : ::testing::Test {
    fs::path folder = TestFolder("templates");
    EditorState state;
    ScriptedUiPort ui;

    void SetUp() override {
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        list.push_back(MakeUncompressed("wall", 8, 4, PixelFormat::Bit32, 0, 1));
        list.push_back(MakeDxt("glass", 16, 8, 3, 2, 1, 2));
        testing::SetTextures(state, std::move(list));
        state.RwVersion = RwVersionGTAVC;
    }
    // Sorting makes the checks independent of the listing order, and byte order puts capitals
    // before lower case, as X.TEMPLATE shows below.
    std::vector<std::string> Listed() {
        auto names = ListTemplates(folder);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Templates, AddWritesOneTextureBlockAsATextureThatIsNotTheFirst) {
    // The scripted UI answers the name prompt, and the .png extension becomes .template.
    ui.inputs.push_back("brick.png");
    ASSERT_TRUE(Addtotemplates1Click(state, ui, 0, folder));
    // Busy is back at 0 once the add returns.
    EXPECT_EQ(state.Busy, 0);
    const auto f = ReadBytes(folder / "brick.template");
    MemoryStream expected;
    // The file must equal a fresh WriteTextureNative of texture 0 at the same version, byte for
    // byte.
    WriteTextureNative(*state.Images[0], expected, 0, RwVersionGTAVC);
    EXPECT_EQ(f, expected.Data());
    // Lead-in: the empty extension chunk that closes a texture before it.
    EXPECT_EQ(U32(f, 0), 3u);
    EXPECT_EQ(U32(f, 4), 0u);
    EXPECT_EQ(U32(f, 8), RwVersionGTAVC);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Templates, AddWithABadNameOrCancelledWritesNothing) {
    ui.inputs.push_back("a:b");
    EXPECT_FALSE(Addtotemplates1Click(state, ui, 0, folder));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "cannot add the image to templates, possible case: invalid filename, please remove any "
                              "of these characters from the image name:\r\\ / : * ? < > |");
    // nullopt acts as a cancelled prompt, so false comes back with no further message.
    ui.inputs.push_back(std::nullopt);
    EXPECT_FALSE(Addtotemplates1Click(state, ui, 0, folder));
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folder));
    // Index 2 is past the two textures, which raises RangeError rather than returning false.
    EXPECT_THROW(Addtotemplates1Click(state, ui, 2, folder), RangeError);

    // A folder that cannot be written gives the same message.
    ui.inputs.push_back("fine");
    // The missing subfolder is not created, so the write fails and the message count reaches two.
    // Busy is still 0 after every path above, the throw included.
    EXPECT_FALSE(Addtotemplates1Click(state, ui, 0, folder / "missing"));
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(state.Busy, 0);
}

TEST_F(Templates, InsertingADxtTemplateAppendsAnUncompressedTextureWithTheSamePicture) {
    // Saving at the dictionary's version and inserting the file back appends the DXT texture as a
    // third image. That image is uncompressed, has identical pixels, name, alpha name and alpha
    // flag, and marks the file changed.
    ASSERT_TRUE(SaveTemplate(*state.Images[1], state.RwVersion, folder, "glass"));
    const Ttxdimagepack& original = *state.Images[1];
    ASSERT_TRUE(InsertTemplate(state, ui, folder / "glass.template"));
    ASSERT_EQ(state.ImageCount, 3);
    const Ttxdimagepack& inserted = *state.Images[2];
    EXPECT_EQ(inserted.DxtKind, DxtNone);
    EXPECT_EQ(inserted.Picture.Format(), PixelFormat::Bit32);
    EXPECT_EQ(PixelBytes(inserted.Picture), PixelBytes(original.Picture));
    EXPECT_EQ(inserted.Name, "glass");
    EXPECT_EQ(inserted.AlphaName, original.AlphaName);
    EXPECT_EQ(inserted.HasAlpha, 1);
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_EQ(state.Busy, 0);
}

TEST_F(Templates, AFileThatIsNoTemplateAddsNothing) {
    // Six bytes are too short for a template, and gone.template does not exist. Each attempt
    // leaves the dictionary unchanged and adds one message, the first naming the file.
    testing::WriteBytes(folder / "broken.template", {3, 0, 0, 0, 0, 0});
    EXPECT_FALSE(InsertTemplate(state, ui, folder / "broken.template"));
    EXPECT_FALSE(InsertTemplate(state, ui, folder / "gone.template"));
    EXPECT_EQ(state.ImageCount, 2);
    EXPECT_EQ(state.FileChanged, 0);
    EXPECT_EQ(state.Busy, 0);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_NE(ui.messages[0].find("broken.template"), std::string::npos);
}

TEST_F(Templates, InsertIntoAFullDictionaryRaises) {
    ASSERT_TRUE(SaveTemplate(*state.Images[0], state.RwVersion, folder, "wall"));
    // Forcing the count to MaxImages makes insertion throw RangeError without appending anything.
    state.ImageCount = MaxImages;
    EXPECT_THROW(InsertTemplate(state, ui, folder / "wall.template"), RangeError);
    EXPECT_EQ(state.ImageCount, MaxImages);
}

TEST_F(Templates, ListDeleteAndRename) {
    // Three copies of the wall texture are saved next to a file with another extension, and only
    // the .template names are listed.
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(SaveTemplate(*state.Images[0], state.RwVersion, folder, name));
    testing::WriteBytes(folder / "notes.txt", {1});
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a.template", "b.template", "c.template"}));
    // Names in capitals, from a Windows folder, are templates too.
    fs::copy_file(folder / "a.template", folder / "X.TEMPLATE");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"X.TEMPLATE", "a.template", "b.template", "c.template"}));
    // Removing the capitalised copy restores the three-name list for the checks below.
    EXPECT_TRUE(DeleteTemplate(folder, "X.TEMPLATE"));

    EXPECT_TRUE(DeleteTemplate(folder, "b.template"));
    // A second delete of the same name returns false.
    EXPECT_FALSE(DeleteTemplate(folder, "b.template"));
    // A name that climbs out through .. is refused even though it leads back to a.template, which
    // stays listed.
    EXPECT_FALSE(DeleteTemplate(folder, "../templates/a.template"));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a.template", "c.template"}));

    // The bytes of c.template are kept to show below that renaming moves the file unchanged.
    const auto bytesOfC = ReadBytes(folder / "c.template");
    struct Case {
        std::optional<std::string> entered;
        bool renamed;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {std::nullopt, false, {"a.template", "c.template"}},     // cancelled
        {"a.png", false, {"a.template", "c.template"}},          // a exists: kept, no rename
        {"sub/d", false, {"a.template", "c.template"}},          // not a file name
        {"door.bmp", true, {"a.template", "door.template"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered.value_or("(cancel)"));
        ui.inputs.push_back(c.entered);
        // Each case queues one answer. A refused name, such as a.png mapping onto the existing
        // a.template, leaves both files as they were.
        EXPECT_EQ(RenameTemplate(folder, "c.template", ui), c.renamed);
        EXPECT_EQ(Listed(), c.after);
    }
    EXPECT_EQ(ReadBytes(folder / "door.template"), bytesOfC);
    // With c.template gone the rename returns false before prompting, so the queue stays empty.
    EXPECT_FALSE(RenameTemplate(folder, "c.template", ui));  // gone: nothing asked
    EXPECT_TRUE(ui.inputs.empty());
}

TEST(TemplatesFolder, BesideTheProgramWhenWritable) {
    // /proc/self/exe gives the running test binary's path on Linux, and the folder is expected
    // beside it and to exist after the call.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(TemplatesFolder(), exe.parent_path() / "templates");
    EXPECT_TRUE(fs::is_directory(exe.parent_path() / "templates"));
}

} // namespace
} // namespace txdv::editor
