// Opening and saving whole dictionaries: round trips, the questions asked, bad files and
// failed saves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <random>

#include "common/errors.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;

// Moves the textures into a fresh EditorState with the given RW version and returns what BuildTxd
// writes for it, so a test's reference bytes come from the same writer that a save uses.
std::vector<std::uint8_t> Build(std::vector<std::unique_ptr<Ttxdimagepack>> textures, std::uint32_t version) {
    EditorState state;
    testing::SetTextures(state, std::move(textures));
    state.RwVersion = version;
    return BuildTxd(state).Data();
}

// A small dictionary of every kind of texture.
std::vector<std::uint8_t> MixedDictionary(std::uint32_t version) {
    // The order is fixed and later tests depend on it: "pal" is index 0 and "dxt5" is index 3 in
    // ExpectOriginalKept, the second texture's byte offsets assume a 4x4 8-bit texture comes
    // first, and four textures give save progress positions 0 to 3.
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("pal", 4, 4, PixelFormat::Bit8, 1, 1));
    list.push_back(MakeDxt("dxt", 8, 8, 1, 2, 0, 2));
    list.push_back(MakeUncompressed("hi", 2, 2, PixelFormat::Bit16, 0, 3));
    list.push_back(MakeDxt("dxt5", 4, 4, 5, 1, 1, 4));
    return Build(std::move(list), version);
}

TEST(TxdRoundTrip, WriteReadWriteIsByteIdentical) {
    // 0x0C02FFFF is a version word outside the named constants; it must still come back unchanged
    // from the read.
    const std::uint32_t versions[] = {RwVersionGTA3, RwVersionGTAVC, RwVersionSA, RwVersionVCXbox, 0x0C02FFFF};
    const PixelFormat depths[] = {PixelFormat::Bit8, PixelFormat::Bit16, PixelFormat::Bit32};
    const auto dir = testing::TestFolder("roundtrip");
    int cases = 0;
    // The loops cover 5 versions, 3 depths, 4 kinds, 3 level counts and 2 alpha values, which is
    // 360 combinations before the XBOX skip below.
    for (std::uint32_t version : versions)
        for (PixelFormat depth : depths)
            for (int kind : {0, 1, 3, 5})
                for (int levels : {0, 1, 3})
                    for (std::uint8_t alpha : {0, 1}) {
                        // XBOX headers of DXT textures depend on the picture, which reading makes
                        // 32-bit; the editor holds no other DXT picture once a file is read.
                        if (kind != 0 && depth != PixelFormat::Bit32 && version == RwVersionVCXbox) continue;
                        // The version is printed in hex, and the stream then switches back to
                        // decimal so the remaining numbers read plainly.
                        SCOPED_TRACE(::testing::Message() << std::hex << version << std::dec << " bpp "
                                                          << Bitmap::BitsPerPixelOf(depth) << " DXT" << kind << " levels "
                                                          << levels << " alpha " << int(alpha));
                        std::vector<std::unique_ptr<Ttxdimagepack>> list;
                        // Kind 0 makes an uncompressed texture of the looped depth, and any other
                        // kind makes a DXT texture of that kind with the looped level count. Both
                        // are 12x8 with seed 7.
                        auto t = kind == 0 ? MakeUncompressed("a", 12, 8, depth, alpha, 7)
                                           : MakeDxt("a", 12, 8, kind, levels, alpha, 7);
                        // The count is forced even on uncompressed textures, so the round trip
                        // also covers uncompressed textures that claim 0, 1 or 3 levels.
                        t->MipmapCount = static_cast<std::uint8_t>(levels);
                        // This gives a DXT texture a 12x8 picture at a depth below 32 bits beside
                        // its blocks. These are the combinations the XBOX skip above leaves out.
                        if (kind != 0 && depth != PixelFormat::Bit32) t->Picture.Reset(12, 8, depth);
                        list.push_back(std::move(t));
                        // An odd-sized second texture ensures the first texture is followed by
                        // more data and is not the last thing in the file.
                        list.push_back(MakeUncompressed("b", 3, 5, PixelFormat::Bit32, 0, 9));
                        const auto first = Build(std::move(list), version);
                        testing::WriteBytes(dir / "r.txd", first);
                        EditorState state;
                        ScriptedUiPort ui;
                        ASSERT_TRUE(OpenTxd(state, ui, dir / "r.txd"));
                        ASSERT_EQ(state.ImageCount, 2);
                        EXPECT_EQ(state.RwVersion, version);
                        // The state that was read must rebuild to exactly the first bytes, so any
                        // field the reader drops or alters shows up here.
                        EXPECT_EQ(BuildTxd(state).Data(), first);
                        ++cases;
                    }
    // 360 combinations minus 36 skipped (one version, 2 depths, 3 DXT kinds, 3 level counts, 2
    // alpha values) gives 324. This guards against the loops quietly running fewer cases.
    EXPECT_EQ(cases, 5 * 3 * 4 * 3 * 2 - 2 * 3 * 3 * 2);
}

TEST(TxdRoundTrip, PixelsAndFieldsSurviveReading) {
    auto src = MakeUncompressed("wall", 5, 3, PixelFormat::Bit32, 1, 11);
    src->MipmapCount = 2;
    // The pixels are captured before the texture is moved into the list, which leaves `src`
    // unusable afterwards.
    const auto pixels = testing::PixelBytes(src->Picture);
    auto dxt = MakeDxt("road", 8, 4, 3, 2, 1, 12);
    const auto decoded = testing::PixelBytes(dxt->Picture);
    // Level 1 is copied before the move for the same reason, and is compared with what is read
    // back.
    const auto level1 = dxt->Levels[1];
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(std::move(src));
    list.push_back(std::move(dxt));
    const auto dir = testing::TestFolder("fields");
    testing::WriteBytes(dir / "f.txd", Build(std::move(list), RwVersionGTAVC));
    EditorState s;
    ScriptedUiPort ui;
    ASSERT_TRUE(OpenTxd(s, ui, dir / "f.txd"));
    const Ttxdimagepack& a = *s.Images[0];
    EXPECT_EQ(a.Name, "wall");
    // When HasAlpha is set, the reader names the alpha as the texture name followed by "a".
    EXPECT_EQ(a.AlphaName, "walla");
    EXPECT_EQ(a.HasAlpha, 1);
    EXPECT_EQ(a.MipmapCount, 1);  // level 0 alone is stored
    EXPECT_EQ(testing::PixelBytes(a.Picture), pixels);
    const Ttxdimagepack& b = *s.Images[1];
    EXPECT_EQ(b.DxtKind, 3);
    EXPECT_EQ(b.Levels[1], level1);
    EXPECT_EQ(testing::PixelBytes(b.Picture), decoded);  // blue first, as libsquish decodes it
    EXPECT_EQ(s.FileChanged, 0);
    EXPECT_EQ(s.Busy, 0);
    EXPECT_TRUE(s.EditingEnabled);
    EXPECT_EQ(s.Caption, "TXD Vostrane: f.txd");
    EXPECT_EQ(s.CurrentFile, dir / "f.txd");
    // After a plain file open, SameImgLoaded reads 1.
    EXPECT_EQ(s.SameImgLoaded, 1);
    // The progress went through every texture and was hidden at the end.
    EXPECT_EQ(ui.progressLabels.front(), "Loading images...");
    // With two textures the maximum is 1 and the positions run 0 and 1, one per texture index.
    EXPECT_EQ(ui.progressMaximum, 1);
    EXPECT_EQ(ui.progressPositions, (std::vector<int>{0, 1}));
    EXPECT_FALSE(ui.progressVisible);
}

// The fixture opens a four-texture GTAVC dictionary into `state`. It uses a separate UI port, so
// `ui` starts each test with no messages, questions or progress recorded.
class OpenTxdTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::TestFolder("open");
        testing::WriteBytes(dir / "mixed.txd", MixedDictionary(RwVersionGTAVC));
        ScriptedUiPort quiet;
        // A fatal failure here stops gtest from running the test body, so no test works on a
        // half-opened state.
        ASSERT_TRUE(OpenTxd(state, quiet, dir / "mixed.txd"));
        ASSERT_EQ(state.ImageCount, 4);
    }
    // The dictionary opened in SetUp is still there, unchanged.
    void ExpectOriginalKept() {
        EXPECT_EQ(state.ImageCount, 4);
        EXPECT_EQ(state.Images[0]->Name, "pal");
        EXPECT_EQ(state.Images[3]->Name, "dxt5");
        EXPECT_EQ(state.CurrentFile, dir / "mixed.txd");
        EXPECT_EQ(state.RwVersion, RwVersionGTAVC);
        EXPECT_EQ(state.Busy, 0);
    }
    std::filesystem::path dir;
    EditorState state;
    ScriptedUiPort ui;
};

// A name not ending in .txd is refused without any message. An upper-case .TXD is accepted, so the
// extension check ignores case.
TEST_F(OpenTxdTest, OnlyTxdNamesAreOpened) {
    testing::WriteBytes(dir / "CAPS.TXD", MixedDictionary(RwVersionSA));
    testing::WriteBytes(dir / "other.tx", MixedDictionary(RwVersionSA));
    EXPECT_FALSE(OpenTxd(state, ui, dir / "other.tx"));
    EXPECT_TRUE(ui.messages.empty());
    ExpectOriginalKept();
    EXPECT_TRUE(OpenTxd(state, ui, dir / "CAPS.TXD"));
    EXPECT_EQ(state.RwVersion, RwVersionSA);
    // The game index follows the version that was read.
    EXPECT_EQ(state.GameIdIndex, GameIdSA);
}

TEST_F(OpenTxdTest, ChangedDictionaryAsksFirst) {
    testing::WriteBytes(dir / "next.txd", Build([] {
        std::vector<std::unique_ptr<Ttxdimagepack>> l;
        l.push_back(MakeUncompressed("next", 2, 2, PixelFormat::Bit32, 0));
        return l;
    }(), RwVersionGTA3));
    const auto mixedBefore = testing::ReadBytes(dir / "mixed.txd");

    // FileChanged is set by hand so that OpenTxd asks before replacing the dictionary. The UI
    // answers are consumed in order.
    state.FileChanged = 1;
    ui.answers = {MsgAnswer::Cancel};
    EXPECT_FALSE(OpenTxd(state, ui, dir / "next.txd"));
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, "File has changed, save?");
    EXPECT_EQ(ui.questions[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(state.FileChanged, 1);
    ExpectOriginalKept();

    // Yes, but the save fails and Save As is cancelled: the changes stay, nothing is opened.
    const auto mixed = state.CurrentFile;
    // The folder "gone" is never created, so the save behind Yes fails.
    state.CurrentFile = dir / "gone" / "mixed.txd";
    ui.answers = {MsgAnswer::Yes};
    EXPECT_FALSE(OpenTxd(state, ui, dir / "next.txd"));
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_EQ(state.Images[0]->Name, "pal");
    // The real path is put back so that ExpectOriginalKept can compare against it.
    state.CurrentFile = mixed;
    ExpectOriginalKept();

    // Yes saves first, then opens.
    state.RwVersion = RwVersionSA;
    state.FileChanged = 1;
    ui.answers = {MsgAnswer::Yes};
    EXPECT_TRUE(OpenTxd(state, ui, dir / "next.txd"));
    EXPECT_EQ(testing::U32(testing::ReadBytes(dir / "mixed.txd"), 8), RwVersionSA);
    EXPECT_EQ(state.Images[0]->Name, "next");

    // No opens without saving.
    state.FileChanged = 1;
    // The version is reset and No is answered. The open target is mixed.txd while next.txd is
    // current, so next.txd still holding GTA3 shows that nothing was saved.
    state.RwVersion = RwVersionGTAVC;
    ui.answers = {MsgAnswer::No};
    EXPECT_TRUE(OpenTxd(state, ui, dir / "mixed.txd"));
    EXPECT_EQ(testing::U32(testing::ReadBytes(dir / "next.txd"), 8), RwVersionGTA3);
    EXPECT_EQ(state.FileChanged, 0);
    // mixed.txd differs from its first bytes because the earlier Yes rewrote it as SA. The No left
    // that file as it was.
    EXPECT_NE(testing::ReadBytes(dir / "mixed.txd"), mixedBefore);
}

TEST_F(OpenTxdTest, EmptyDictionaries) {
    // What the writer makes of an empty dictionary: 40 bytes, dictionary size 28.
    std::vector<std::uint8_t> empty = MixedDictionary(RwVersionGTA3);
    // Keeping 40 bytes and setting the dictionary size to 28 leaves the 12-byte chunk header plus
    // 28 bytes. The texture count at offset 24 is set to 0.
    empty.resize(40);
    PutU32(empty, 4, 28);
    PutU16(empty, 24, 0);
    testing::WriteBytes(dir / "empty.txd", empty);
    EXPECT_TRUE(OpenTxd(state, ui, dir / "empty.txd"));
    // An empty dictionary still opens successfully, but with one message and no textures.
    EXPECT_EQ(ui.messages, std::vector<std::string>{"no images inside."});
    EXPECT_EQ(state.ImageCount, 0);
    EXPECT_EQ(state.Images[0], nullptr);
    EXPECT_EQ(state.RwVersion, RwVersionGTA3);
    EXPECT_TRUE(state.EditingEnabled);
}

TEST_F(OpenTxdTest, BadDictionariesLeaveTheOpenOneAlone) {
    const auto good = MixedDictionary(RwVersionSA);
    // The second texture (8x8 DXT1, two levels) follows the 4x4 8-bit one.
    static constexpr std::size_t second = 16 + 1152 + 16;
    ASSERT_EQ(good[second + 121], 2);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        const char* expected;
    };
    // Each case spoils one field of a good SA dictionary and names a piece of the message that
    // must appear. The count cases show a limit of 2048 textures and a failure on texture 5 when
    // only 4 follow.
    const Case cases[] = {
        {"count 0", [](auto& b) { PutU16(b, 24, 0); }, "holds no texture"},
        {"count 2049", [](auto& b) { PutU16(b, 24, 2049); }, "more than 2048"},
        {"count beyond the textures", [](auto& b) { PutU16(b, 24, 5); }, "texture 5 of 5"},
        {"huge data size", [](auto& b) { PutU32(b, second + 124, 0x80000000u); }, "texture 2 of 4"},
        {"levels beyond 21", [](auto& b) { b[second + 121] = 22; }, "texture 2 of 4"},
        {"level size beyond the file", [](auto& b) { PutU32(b, second + 128 + 32, 1000); }, "texture 2 of 4"},
        {"struct too small", [](auto& b) { PutU32(b, 16 + 28, 10); }, "smaller than its contents"},
        {"no texture chunk", [](auto& b) { PutU32(b, 16 + 12, 0x99); }, "no texture chunk"},
        {"cut short", [](auto& b) { b.resize(30); }, "cut short"},
        {"empty file", [](auto& b) { b.clear(); }, "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.spoil(bytes);
        testing::WriteBytes(dir / "bad.txd", bytes);
        // The messages are cleared so that each case is checked for exactly one message of its
        // own.
        ui.messages.clear();
        EXPECT_FALSE(OpenTxd(state, ui, dir / "bad.txd"));
        ASSERT_EQ(ui.messages.size(), 1u);
        // The message must name the file path as well as the reason.
        EXPECT_NE(ui.messages[0].find((dir / "bad.txd").string()), std::string::npos) << ui.messages[0];
        EXPECT_NE(ui.messages[0].find(c.expected), std::string::npos) << ui.messages[0];
        EXPECT_FALSE(ui.progressVisible);
        ExpectOriginalKept();
    }
    EXPECT_FALSE(OpenTxd(state, ui, dir / "missing.txd"));
    EXPECT_NE(ui.messages.back().find("cannot be opened"), std::string::npos);
    ExpectOriginalKept();
    // A folder opens as a stream too, and its end lies far beyond any memory.
    std::filesystem::create_directory(dir / "folder.txd");
    EXPECT_FALSE(OpenTxd(state, ui, dir / "folder.txd"));
    EXPECT_NE(ui.messages.back().find("not a file"), std::string::npos) << ui.messages.back();
    ExpectOriginalKept();
}

TEST_F(OpenTxdTest, EveryTruncationAndRandomDamageIsReportedOrRead) {
    const auto good = MixedDictionary(RwVersionSA);
    const auto target = dir / "cut.txd";
    // A failed open must leave the four textures in place, report a message starting with `Cannot
    // open "<path>": `, and hide the progress. A successful open may hold fewer textures, but
    // never a null one.
    const auto tryOpen = [&](const std::vector<std::uint8_t>& bytes) {
        testing::WriteBytes(target, bytes);
        ui.messages.clear();
        const bool ok = OpenTxd(state, ui, target);
        if (!ok) {
            // Damage may bring an unknown fourcc message first; the last one says why it failed.
            EXPECT_FALSE(ui.messages.empty());
            if (!ui.messages.empty()) {
                // rfind with position 0 returns 0 only when the message starts with the prefix.
                EXPECT_EQ(ui.messages.back().rfind("Cannot open \"" + target.string() + "\": ", 0), 0u);
            }
            EXPECT_EQ(state.ImageCount, 4);
        } else {
            EXPECT_LE(state.ImageCount, 4);
            for (int i = 0; i < state.ImageCount; ++i) EXPECT_NE(state.Images[i], nullptr);
        }
        EXPECT_EQ(state.Busy, 0);
        EXPECT_FALSE(ui.progressVisible);
        return ok;
    };
    // Everything up to the last texture's end is needed; the two closing chunks are not read.
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        const bool ok = tryOpen(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
        // An open succeeds only when at most the last 24 bytes are cut.
        EXPECT_EQ(ok, n >= good.size() - 24);
        if (ok) {
            // Back to the full dictionary for the next round.
            testing::WriteBytes(dir / "mixed.txd", good);
            ASSERT_TRUE(OpenTxd(state, ui, dir / "mixed.txd"));
        }
    }
    // The fixed seed makes the same damage happen on every run.
    std::mt19937 rng(2024);
    for (int round = 0; round < 400; ++round) {
        auto bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // The XOR value is 1 to 255, never 0, so each chosen byte changes unless the same byte is
        // hit twice.
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        if (tryOpen(bytes)) {
            testing::WriteBytes(dir / "mixed.txd", good);
            ASSERT_TRUE(OpenTxd(state, ui, dir / "mixed.txd"));
        }
    }
}

// This reuses the opened four-texture dictionary as the starting point for the save tests.
class SaveTxdTest : public OpenTxdTest {};

TEST_F(SaveTxdTest, SaveWritesTheChosenVersionInPlace) {
    // Choosing a game marks the file changed, which the ASSERT confirms before saving.
    gameidChange(state, GameIdSA);
    ASSERT_EQ(state.FileChanged, 1);
    SaveTxd(state, ui, dir / "mixed.txd");
    EXPECT_EQ(state.FileChanged, 0);
    EXPECT_EQ(state.Busy, 0);
    const auto bytes = testing::ReadBytes(dir / "mixed.txd");
    // Saving in place gives the same bytes as building the dictionary freshly at the SA version.
    EXPECT_EQ(bytes, MixedDictionary(RwVersionSA));
    EXPECT_EQ(ui.progressLabels.back(), "Saving images...");
    EXPECT_EQ(ui.progressPositions, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(ui.progressVisible);
    // Nothing but the dictionary is left in the folder.
    int files = 0;
    // Only mixed.txd may remain in the folder after the save, with no other file beside it.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(SaveTxdTest, FailedSaveKeepsTheOldFileAndTheChanges) {
    const auto before = testing::ReadBytes(dir / "mixed.txd");
    // 30 is above the 21 levels the reader allows.
    state.Images[1]->MipmapCount = 30;  // the writer refuses this part-way
    filehaschanged(state);
    // The writer's RangeError passes out of SaveTxd unchanged. The checks below show that the old
    // file, the change flag and the progress all survive it.
    EXPECT_THROW(SaveTxd(state, ui, dir / "mixed.txd"), RangeError);
    EXPECT_EQ(testing::ReadBytes(dir / "mixed.txd"), before);
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_EQ(state.Busy, 0);
    EXPECT_FALSE(ui.progressVisible);
    // Each progress show is matched by a hide, so a save that throws does not leave the progress
    // showing.
    EXPECT_EQ(ui.progressShows, ui.progressHides);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind

    state.Images[1]->MipmapCount = 2;
    // SaveTxd throws TxdSaveError for a missing folder and for an empty path, and neither failure
    // changes CurrentFile or the change flag.
    EXPECT_THROW(SaveTxd(state, ui, dir / "no" / "such" / "folder.txd"), TxdSaveError);
    EXPECT_THROW(SaveTxd(state, ui, ""), TxdSaveError);
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_EQ(state.CurrentFile, dir / "mixed.txd");

    // The save of "File has changed, save?" falls back to Save As, which renames to .txd.
    state.CurrentFile = dir / "no" / "such.txd";
    // The chosen name ends in .bin, and the expectations show that it is saved as chosen.txd and
    // becomes the current file.
    ui.saveNames = {dir / "chosen.bin"};
    btn_saveClick(state, ui);
    EXPECT_EQ(state.FileChanged, 0);
    EXPECT_EQ(state.CurrentFile, dir / "chosen.txd");
    EXPECT_TRUE(std::filesystem::exists(dir / "chosen.txd"));
}

// The question before a dictionary is replaced: only asked when there are changes, and a
// true answer only when they were saved or the user let them go.
TEST_F(SaveTxdTest, SaveChangesFirstAsksOnlyAboutChanges) {
    // With no changes it returns true without asking anything.
    EXPECT_TRUE(SaveChangesFirst(state, ui));
    EXPECT_TRUE(ui.questions.empty());

    filehaschanged(state);
    ui.answers = {MsgAnswer::Cancel};
    EXPECT_FALSE(SaveChangesFirst(state, ui));
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, "File has changed, save?");
    EXPECT_EQ(ui.questions[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(state.FileChanged, 1);

    // No returns true but leaves FileChanged at 1, because the changes are let go, not saved.
    ui.answers = {MsgAnswer::No};
    EXPECT_TRUE(SaveChangesFirst(state, ui));
    EXPECT_EQ(state.FileChanged, 1);

    // Yes with a save that fails and a Save As that is cancelled: the changes are still unsaved.
    state.CurrentFile = dir / "no" / "such.txd";
    ui.answers = {MsgAnswer::Yes};
    EXPECT_FALSE(SaveChangesFirst(state, ui));
    EXPECT_EQ(state.FileChanged, 1);

    state.CurrentFile = dir / "mixed.txd";
    gameidChange(state, GameIdSA);
    ui.answers = {MsgAnswer::Yes};
    EXPECT_TRUE(SaveChangesFirst(state, ui));
    EXPECT_EQ(state.FileChanged, 0);
    EXPECT_EQ(testing::ReadBytes(dir / "mixed.txd"), MixedDictionary(RwVersionSA));
    // Four questions were asked in all: the Cancel, the No, the failed Yes and this Yes, one per
    // call that had changes.
    EXPECT_EQ(ui.questions.size(), 4u);
}

TEST_F(SaveTxdTest, SaveKeepsTheFilePermissions) {
    // Owner read/write plus group read is mode 0640, which the saved file must still have.
    std::filesystem::permissions(dir / "mixed.txd", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                        std::filesystem::perms::group_read);
    SaveTxd(state, ui, dir / "mixed.txd");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "mixed.txd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SaveTxdTest, SavingThroughALinkWritesTheLinkedFile) {
    std::filesystem::create_directory(dir / "real");
    std::filesystem::rename(dir / "mixed.txd", dir / "real" / "mixed.txd");
    // The relative target "real/mixed.txd" resolves from the link's own folder.
    std::filesystem::create_symlink("real/mixed.txd", dir / "mixed.txd");
    gameidChange(state, GameIdSA);
    SaveTxd(state, ui, dir / "mixed.txd");
    // The link remains a link, the linked file receives the SA bytes, and nothing else appears in
    // "real".
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "mixed.txd"));
    EXPECT_EQ(testing::ReadBytes(dir / "real" / "mixed.txd"), MixedDictionary(RwVersionSA));
    EXPECT_EQ(state.CurrentFile, dir / "mixed.txd");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "real")) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(SaveTxdTest, DictionariesFromAnImgArchive) {
    std::vector<std::pair<int, std::filesystem::path>> replaced;
    // The callback records each index and file handed back to the archive, instead of touching a
    // real archive.
    state.ImgReplaceFile = [&](int index, const std::filesystem::path& f) { replaced.emplace_back(index, f); };
    state.FromImg = 1;
    state.ImgIndex = 7;
    // With SameImgLoaded at 0, the save is refused with a message.
    state.SameImgLoaded = 0;
    const auto before = testing::ReadBytes(dir / "mixed.txd");
    filehaschanged(state);
    btn_saveClick(state, ui);  // a refusal, not a failure: no Save As
    EXPECT_EQ(ui.messages, std::vector<std::string>{"You cannot save changes after you open another img file!"});
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(testing::ReadBytes(dir / "mixed.txd"), before);

    state.SameImgLoaded = 1;
    // With the same archive loaded, SaveTxd passes the archive entry index 7 and temp.txd in the
    // temp folder to the callback.
    SaveTxd(state, ui, dir / "mixed.txd");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].first, 7);
    EXPECT_EQ(replaced[0].second, platform::GetTempFolder() + "temp.txd");

    // Save As clears FromImg first, so only the chosen file is written.
    ui.saveNames = {dir / "copy.txd"};
    SaveTXDas1Click(state, ui);
    EXPECT_EQ(state.FromImg, 0);
    // The Save As wrote copy.txd without a second call to the archive callback.
    EXPECT_EQ(replaced.size(), 1u);
}

} // namespace
} // namespace txdv::editor
