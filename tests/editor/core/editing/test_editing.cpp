// The editing commands: import, properties, flip, move, duplicate, delete, new texture, new
// dictionary and alpha renaming.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <squish.h>

#include "common/errors.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/editing/texture_editing.h"
#include "editor/core/dictionary/txd_reader.h"
#include "imaging/file_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::PixelBytes;
using testing::ScriptedUiPort;
using testing::SetTextures;
using testing::TestFolder;

// Builds one 4x3 32-bit uncompressed texture per name, in list order. The seeds count up from 1,
// so each texture gets its own seed.
std::vector<std::unique_ptr<Ttxdimagepack>> Textures(std::initializer_list<const char*> names) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    std::uint32_t seed = 1;
    for (const char* name : names) list.push_back(MakeUncompressed(name, 4, 3, PixelFormat::Bit32, 0, seed++));
    return list;
}

std::vector<std::string> Names(const EditorState& state) {
    std::vector<std::string> names;
    // Only the first ImageCount slots are read, since the slots after them may be null.
    for (int i = 0; i < state.ImageCount; ++i) names.push_back(state.Images[i]->Name);
    return names;
}

// Opaque 32-bit picture (blue, green, red, alpha) that changes slowly, so DXT keeps it closely
// and a mipmap level is close to the picture scaled down.
void FillGradient(Bitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            std::uint8_t* p = b.ScanLine(y) + 4 * x;
            // Blue rises across each row from 0 to 255; on a 64-wide picture, x = 32 gives 32 *
            // 255 / 63 = 129. std::max keeps a 1-pixel side from dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(b.Width() - 1, 1));
            // Green rises down the rows in the same way, red stays at 128 and alpha at 255.
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(b.Height() - 1, 1));
            p[2] = 128;
            p[3] = 255;
        }
}

std::vector<std::uint8_t> RgbaFromBgra(const Bitmap& b) {
    std::vector<std::uint8_t> rgba = PixelBytes(b);
    // Swaps bytes 0 and 2 of each whole pixel; the i + 3 bound skips a partial pixel at the end.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

// A DXT texture of a gradient picture whose stored level 0 is that picture encoded.
std::unique_ptr<Ttxdimagepack> MakeGradientDxt(const std::string& name, int w, int h, int kind) {
    auto t = std::make_unique<Ttxdimagepack>();
    t->Name = name;
    t->DxtKind = static_cast<std::uint8_t>(kind);
    // A count of 1, so only Levels[0] is filled.
    t->MipmapCount = 1;
    t->Picture.Reset(w, h, PixelFormat::Bit32);
    FillGradient(t->Picture);
    const int flags = testing::SquishFlags(kind);
    // Level 0 is sized by libsquish for the kind; 64x64 DXT1 needs 16 * 16 blocks of 8 bytes,
    // which is 2048 bytes. The blocks are made with the default fit, without iterative cluster
    // fit.
    t->Levels[0].resize(static_cast<std::size_t>(squish::GetStorageRequirements(w, h, flags)));
    squish::CompressImage(RgbaFromBgra(t->Picture).data(), w, h, t->Levels[0].data(), flags);
    return t;
}

// Mean difference per colour channel between a stored level decoded and a 32-bit picture.
double LevelError(const Ttxdimagepack& t, int level, const Bitmap& expected) {
    const int w = expected.Width(), h = expected.Height();
    const auto& data = t.Levels[level];
    const int flags = testing::SquishFlags(t.DxtKind);
    // A wrong size fails this expectation and returns 1e9, which fails any EXPECT_LT in the
    // caller. ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(data.size(), static_cast<std::size_t>(squish::GetStorageRequirements(w, h, flags)));
    if (data.size() != static_cast<std::size_t>(squish::GetStorageRequirements(w, h, flags))) return 1e9;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    // The level is decoded with the flags of the texture's own DxtKind.
    squish::DecompressImage(rgba.data(), w, h, data.data(), flags);
    const auto want = RgbaFromBgra(expected);
    double sum = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(rgba[i]) - int(want[i]));
    // Alpha is left out, so the sum is divided by w * h * 3 colour bytes; at 32x32 that is 3072.
    return sum / (static_cast<double>(w) * h * 3);
}

// The gradient scaled down to w x h by averaging: what a mipmap level should look like, within
// LevelTolerance, since a mipmap filter may sample anywhere inside the pixels it replaces.
double LevelTolerance(int side) { return 6.0 + 255.0 / (side - 1) / 2; }

Bitmap ScaledGradient(const Bitmap& full, int w, int h) {
    Bitmap b(w, h, PixelFormat::Bit32);
    // Box factors, which need sides that divide evenly. From 64 to 32, fx = fy = 2, so each output
    // byte is the truncated mean of 4 input bytes.
    const int fx = full.Width() / w, fy = full.Height() / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int j = 0; j < fy; ++j)
                    for (int i = 0; i < fx; ++i) sum += full.ScanLine(y * fy + j)[4 * (x * fx + i) + c];
                b.ScanLine(y)[4 * x + c] = static_cast<std::uint8_t>(sum / (fx * fy));
            }
    return b;
}

// Writes a 32-bit picture as an image file of the format its extension names.
void SaveImage(const fs::path& file, const Bitmap& picture) {
    imaging::InitImageFileFormats();
    imaging::TImageData image{};
    // The bitmap's bytes go straight into an A8R8G8B8 image, so the picture must be 32-bit with
    // DataSize equal to the image's buffer.
    ASSERT_TRUE(imaging::CreateImage(picture.Width(), picture.Height(), imaging::ifA8R8G8B8, image));
    std::memcpy(image.Bits, picture.Data(), picture.DataSize());
    // A failed save only marks the test as failed; the image is still released below.
    EXPECT_TRUE(imaging::SaveSingleImageToFile(file, image));
    imaging::ReleaseImage(image);
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST(Copy, EveryKindOfTextureSurvivesTheWriterAndReader) {
    // One texture per kind: 8, 16 and 32 bit uncompressed, DXT1 with 3 levels and DXT5 with 2.
    std::vector<std::unique_ptr<Ttxdimagepack>> kinds;
    kinds.push_back(MakeUncompressed("eight", 5, 3, PixelFormat::Bit8, 0, 2));
    kinds.push_back(MakeUncompressed("sixteen", 5, 3, PixelFormat::Bit16, 1, 3));
    kinds.push_back(MakeUncompressed("thirtytwo", 5, 3, PixelFormat::Bit32, 0, 4));
    kinds.push_back(MakeDxt("dxtone", 16, 8, Dxt1, 3, 0, 5));
    kinds.push_back(MakeDxt("dxtfive", 8, 8, Dxt5, 2, 1, 6));
    // Each texture is copied once for each of the two RenderWare versions.
    for (std::uint32_t version : {RwVersionSA, RwVersionGTAVC}) {
        for (const auto& original : kinds) {
            SCOPED_TRACE(original->Name + " for " + std::to_string(version));
            ScriptedUiPort ui;
            // The copy must keep the name, alpha flag, kind, pixels, the palette of 8-bit pictures
            // and the stored levels, and must show no message.
            const auto copy = CopyTexture(*original, version, ui);
            EXPECT_EQ(copy->Name, original->Name);
            EXPECT_EQ(copy->HasAlpha, original->HasAlpha);
            EXPECT_EQ(copy->DxtKind, original->DxtKind);
            // Counts 0 and 1 both mean level 0 alone; the copy says 1, what its block stores.
            EXPECT_EQ(copy->MipmapCount, std::max<int>(original->MipmapCount, 1));
            EXPECT_EQ(copy->Picture.Format(), original->Picture.Format());
            EXPECT_EQ(PixelBytes(copy->Picture), PixelBytes(original->Picture));
            if (original->Picture.Format() == PixelFormat::Bit8) {
                EXPECT_EQ(copy->Palette, original->Palette);
            }
            // Levels are compared up to the original count, so a count of 0 compares none.
            for (int i = 0; i < original->MipmapCount; ++i) EXPECT_EQ(copy->Levels[i], original->Levels[i]) << i;
            EXPECT_TRUE(ui.messages.empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Commands on the selected line

TEST(Selection, CommandsWithoutASelectedLineRaiseAndChangeNothing) {
    // Every command that acts on the selected line, wrapped to one signature. The properties
    // command gets a dialog callback that would press OK.
    const std::pair<const char*, std::function<void(EditorState&, UiPort&, int)>> commands[] = {
        {"flip", [](EditorState& s, UiPort& ui, int i) { btn_flipClick(s, ui, i); }},
        {"up", [](EditorState& s, UiPort& ui, int i) { btn_upClick(s, ui, i); }},
        {"down", [](EditorState& s, UiPort& ui, int i) { btn_downClick(s, ui, i); }},
        {"duplicate", [](EditorState& s, UiPort& ui, int i) { btn_duplicateClick(s, ui, i); }},
        {"delete", [](EditorState& s, UiPort& ui, int i) { btn_deleteClick(s, ui, i); }},
        {"import", [](EditorState& s, UiPort& ui, int i) { btn_import1Click(s, ui, i); }},
        {"properties",
         [](EditorState& s, UiPort& ui, int i) {
             btn_propertiesClick(s, ui, i, [](TxdPropertiesValues&) { return true; });
         }},
    };
    for (const auto& [name, command] : commands) {
        // -1 lies before the first line, 3 equals ImageCount (one past the last of three), and
        // 2048 is far beyond. Each must throw RangeError.
        for (int selected : {-1, 3, 2048}) {
            SCOPED_TRACE(std::string(name) + " on line " + std::to_string(selected));
            EditorState state;
            SetTextures(state, Textures({"a", "b", "c"}));
            // The first texture's pixels are recorded to show nothing was written before the
            // throw.
            const auto before = PixelBytes(state.Images[0]->Picture);
            ScriptedUiPort ui;
            EXPECT_THROW(command(state, ui, selected), RangeError);
            EXPECT_EQ(state.ImageCount, 3);
            EXPECT_EQ(Names(state), (std::vector<std::string>{"a", "b", "c"}));
            EXPECT_EQ(PixelBytes(state.Images[0]->Picture), before);
            EXPECT_EQ(state.FileChanged, 0);
            EXPECT_TRUE(ui.messages.empty());
        }
    }
}

TEST(Move, UpAndDownSwapWithTheNeighbourOrDoNothingAtTheEnds) {
    struct Case {
        bool up;
        int selected;
        std::vector<std::string> order;
        int selection;
        bool changed;
    };
    const Case cases[] = {
        {true, 0, {"a", "b", "c"}, 0, false},  {true, 2, {"a", "c", "b"}, 1, true},
        {true, 1, {"b", "a", "c"}, 0, true},   {false, 2, {"a", "b", "c"}, 2, false},
        {false, 0, {"b", "a", "c"}, 1, true},  {false, 1, {"a", "c", "b"}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.up ? "up " : "down ") + std::to_string(c.selected));
        EditorState state;
        SetTextures(state, Textures({"a", "b", "c"}));
        std::vector<std::vector<std::uint8_t>> pixels;
        // Pixels are stored by original position; below, the first letter of each name indexes
        // back into them, e.g. 'c' - 'a' = 2.
        for (int i = 0; i < 3; ++i) pixels.push_back(PixelBytes(state.Images[i]->Picture));
        ScriptedUiPort ui;
        // The returned selection is the line where the moved texture now sits.
        const int selection = c.up ? btn_upClick(state, ui, c.selected) : btn_downClick(state, ui, c.selected);
        EXPECT_EQ(selection, c.selection);
        EXPECT_EQ(Names(state), c.order);
        EXPECT_EQ(state.FileChanged, c.changed ? 1 : 0);
        // The pictures travel with their names.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PixelBytes(state.Images[i]->Picture), pixels[static_cast<std::size_t>(c.order[i][0] - 'a')]);
    }
}

TEST(Move, ADxtTextureKeepsItsLevels) {
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("plain", 4, 4, PixelFormat::Bit16, 0));
    // A DXT3 texture with 4 levels sits below a 16-bit uncompressed one.
    list.push_back(MakeDxt("packed", 32, 32, Dxt3, 4, 1));
    SetTextures(state, std::move(list));
    // A copy of the level streams, taken before the move.
    const auto levels = state.Images[1]->Levels;
    ScriptedUiPort ui;
    EXPECT_EQ(btn_upClick(state, ui, 1), 0);
    const Ttxdimagepack& moved = *state.Images[0];
    EXPECT_EQ(moved.Name, "packed");
    EXPECT_EQ(moved.DxtKind, Dxt3);
    EXPECT_EQ(moved.MipmapCount, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(moved.Levels[i], levels[i]) << i;
    // The other texture moves down and keeps its 16-bit picture.
    EXPECT_EQ(state.Images[1]->Picture.Format(), PixelFormat::Bit16);
}

TEST(Duplicate, AppendsACopyAndKeepsTheSelection) {
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list = Textures({"a", "b"});
    // The third texture is DXT1 with 2 levels, so the stored levels must be copied as well.
    list.push_back(MakeDxt("c", 16, 16, Dxt1, 2, 0));
    SetTextures(state, std::move(list));
    ScriptedUiPort ui;
    btn_duplicateClick(state, ui, 2);
    ASSERT_EQ(state.ImageCount, 4);
    EXPECT_EQ(Names(state), (std::vector<std::string>{"a", "b", "c", "c"}));
    EXPECT_EQ(PixelBytes(state.Images[3]->Picture), PixelBytes(state.Images[2]->Picture));
    EXPECT_EQ(state.Images[3]->Levels[1], state.Images[2]->Levels[1]);
    // The copy must be a separate object, not a second pointer to the same texture.
    EXPECT_NE(state.Images[3].get(), state.Images[2].get());
    EXPECT_EQ(state.FileChanged, 1);
}

TEST(Duplicate, AFullDictionaryRaisesAndAddsNothing) {
    EditorState state;
    // Every slot up to MaxImages is filled.
    for (int i = 0; i < MaxImages; ++i) state.Images[i] = std::make_unique<Ttxdimagepack>();
    state.ImageCount = MaxImages;
    ScriptedUiPort ui;
    // Neither a duplicate nor a new 32-bit texture fits. Both throw RangeError and leave the count
    // and FileChanged as they were.
    EXPECT_THROW(btn_duplicateClick(state, ui, 5), RangeError);
    EXPECT_THROW(New1Click(state, ui, NewImage32), RangeError);
    EXPECT_EQ(state.ImageCount, MaxImages);
    EXPECT_EQ(state.FileChanged, 0);
}

TEST(Delete, RemovesTheSelectedLine) {
    struct Case {
        int selected;
        std::vector<std::string> left;
        int selection;
    };
    const Case cases[] = {
        {1, {"a", "c"}, 1},  // the middle: the selection is on the former third
        {0, {"b", "c"}, 0},
        {2, {"a", "b"}, 1},  // the last: the selection moves to the new last line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        EditorState state;
        SetTextures(state, Textures({"a", "b", "c"}));
        // The pixels of "c", which moves up one slot when an earlier line is deleted.
        const auto thirdPixels = PixelBytes(state.Images[2]->Picture);
        ScriptedUiPort ui;
        EXPECT_EQ(btn_deleteClick(state, ui, c.selected), c.selection);
        EXPECT_EQ(state.ImageCount, 2);
        EXPECT_EQ(Names(state), c.left);
        // The slot freed at the end must be null, so only the first ImageCount slots hold
        // textures.
        EXPECT_EQ(state.Images[2], nullptr);
        // Busy must be back to 0 once the command returns.
        EXPECT_EQ(state.Busy, 0);
        EXPECT_EQ(state.FileChanged, 1);
        // This check runs only when "c" survives, which leaves it at index 1.
        if (c.left.back() == "c") {
            EXPECT_EQ(PixelBytes(state.Images[1]->Picture), thirdPixels);
        }
    }
}

TEST(Delete, TheOnlyTextureStays) {
    EditorState state;
    SetTextures(state, Textures({"only"}));
    ScriptedUiPort ui;
    // Deleting the only texture is refused with a message; the call returns 0 and FileChanged
    // stays 0.
    EXPECT_EQ(btn_deleteClick(state, ui, 0), 0);
    EXPECT_EQ(state.ImageCount, 1);
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"you can't delete the only image!"}));
    EXPECT_EQ(state.FileChanged, 0);
}

TEST(Flip, RowsTurnUpsideDownAtEveryDepth) {
    for (PixelFormat f : {PixelFormat::Bit8, PixelFormat::Bit16, PixelFormat::Bit32}) {
        SCOPED_TRACE(Bitmap::BitsPerPixelOf(f));
        auto t = MakeUncompressed("f", 3, 4, f, 0);
        const Bitmap before = t->Picture;
        ScriptedUiPort ui;
        FlipVertical(*t, ui);
        // After the flip, row y must equal row 3 - y from before, byte for byte over RowBytes.
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(std::memcmp(t->Picture.ScanLine(y), before.ScanLine(3 - y), before.RowBytes()), 0) << y;
        EXPECT_TRUE(t->Levels[0].empty());
    }
}

TEST(Flip, ADxtTextureGetsLevel0EncodedAgainAndKeepsTheOthers) {
    auto t = MakeGradientDxt("g", 32, 32, Dxt1);
    // A count of 2 and marker bytes in level 1 show that the flip leaves levels past 0 as they
    // were.
    t->MipmapCount = 2;
    t->Levels[1] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bitmap before = t->Picture;
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(std::move(t));
    SetTextures(state, std::move(list));
    ScriptedUiPort ui;
    btn_flipClick(state, ui, 0);
    const Ttxdimagepack& flipped = *state.Images[0];
    Bitmap upsideDown = before;
    // The expected result is built by hand: row y takes row 31 - y.
    for (int y = 0; y < 32; ++y) std::memcpy(upsideDown.ScanLine(y), before.ScanLine(31 - y), before.RowBytes());
    EXPECT_EQ(PixelBytes(flipped.Picture), PixelBytes(upsideDown));
    // Level 0 must decode close to the flipped picture and far from the unflipped one. Flipping
    // reverses the green ramp, so rows differ by |31 - 2y| * 255 / 31, which averages about 132.
    // Over three channels that is a mean of about 44, above the bound of 30.
    EXPECT_LT(LevelError(flipped, 0, upsideDown), 6.0);
    EXPECT_GT(LevelError(flipped, 0, before), 30.0);
    EXPECT_EQ(flipped.Levels[1], (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(state.FileChanged, 1);
}

// ---------------------------------------------------------------------------------------------
// New texture, new dictionary, alpha names

TEST(NewTexture, EachDepthAppendsAPlaceholder) {
    // Each case gives the dialog result, the expected name and format, and the image index passed
    // to the drawing callback.
    const struct {
        int result;
        const char* name;
        PixelFormat format;
        int image;
    } cases[] = {{8, "8 bit image", PixelFormat::Bit8, 0},
                 {16, "16 bit image", PixelFormat::Bit16, 1},
                 {32, "32 bit image", PixelFormat::Bit32, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorState state;
        SetTextures(state, Textures({"a"}));
        ScriptedUiPort ui;
        int drawn = -1;
        // The callback gets the new texture and index 0, 1 or 2 for 8, 16 or 32 bits, and it
        // writes palette entry 1.
        EXPECT_TRUE(New1Click(state, ui, c.result, [&](Ttxdimagepack& t, int image) {
            drawn = image;
            t.Picture.Palette()[1] = 0x80112233;  // alpha 0x80, red 0x11, green 0x22, blue 0x33
        }));
        ASSERT_EQ(state.ImageCount, 2);
        const Ttxdimagepack& t = *state.Images[1];
        EXPECT_EQ(t.Name, c.name);
        // A new texture has an empty alpha name, count 0, kind 0 and a 32x32 picture.
        EXPECT_EQ(t.AlphaName, "");
        EXPECT_EQ(t.MipmapCount, 0);
        EXPECT_EQ(t.DxtKind, 0);
        EXPECT_EQ(t.Picture.Width(), 32);
        EXPECT_EQ(t.Picture.Height(), 32);
        EXPECT_EQ(t.Picture.Format(), c.format);
        EXPECT_EQ(drawn, c.image);
        if (c.format == PixelFormat::Bit8) {
            // The palette the writer uses follows the drawing (file order red, green, blue, alpha).
            EXPECT_EQ(t.Palette[4], 0x11);
            EXPECT_EQ(t.Palette[5], 0x22);
            EXPECT_EQ(t.Palette[6], 0x33);
            EXPECT_EQ(t.Palette[7], 0x80);
        }
        EXPECT_EQ(state.FileChanged, 1);
        EXPECT_GE(ui.eventPasses, 1);
    }
}

TEST(NewTexture, ExitOrAnyOtherResultAddsNothing) {
    // Only 8, 16 and 32 add a texture. NewImageExit, 0, 2 and 24 return false and change nothing.
    for (int result : {NewImageExit, 0, 2, 24}) {
        EditorState state;
        SetTextures(state, Textures({"a"}));
        ScriptedUiPort ui;
        EXPECT_FALSE(New1Click(state, ui, result));
        EXPECT_EQ(state.ImageCount, 1);
        EXPECT_EQ(state.FileChanged, 0);
    }
}

// A dictionary from GTA3 with unsaved changes, opened from file.
EditorState ChangedGta3Dictionary(const fs::path& file) {
    // Two textures, the GTA3 version and game id, a current file and FileChanged 1: the state that
    // a new dictionary must ask about before dropping it.
    EditorState state;
    SetTextures(state, Textures({"old1", "old2"}));
    state.RwVersion = RwVersionGTA3;
    state.GameIdIndex = GameIdGTA3;
    state.CurrentFile = file;
    state.FileChanged = 1;
    state.EditingEnabled = true;
    return state;
}

TEST(NewDictionary, StartsOverWithOneTextureForSanAndreas) {
    const fs::path dir = TestFolder("newtxd_start");
    EditorState state = ChangedGta3Dictionary(dir / "old.txd");
    // With FileChanged at 0 no question comes, and FromImg is set to 1 to check that it gets
    // cleared.
    state.FileChanged = 0;
    state.FromImg = 1;
    ScriptedUiPort ui;
    // The dialog results come in order. 0 is neither a depth nor exit, so the dialog is shown
    // again, and then 16 picks a 16-bit texture; shown counts the calls.
    std::vector<int> results{0, 16};  // closed some other way first: the dialog comes again
    int shown = 0;
    EXPECT_TRUE(CreatenewTXD1Click(state, ui, [&] { return results[static_cast<std::size_t>(shown++)]; }));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(Names(state), (std::vector<std::string>{"16 bit image"}));
    EXPECT_EQ(state.Images[0]->Picture.Format(), PixelFormat::Bit16);
    // Slot 1 must be null, which shows the old second texture is gone.
    EXPECT_EQ(state.Images[1], nullptr);
    EXPECT_EQ(state.RwVersion, RwVersionSA);
    EXPECT_EQ(state.GameIdIndex, GameIdSA);
    EXPECT_EQ(state.FileChanged, 1);
    // The new dictionary has no file yet, and the caption below ends with its prefix.
    EXPECT_TRUE(state.CurrentFile.empty());
    EXPECT_EQ(state.FromImg, 0);
    EXPECT_TRUE(state.EditingEnabled);
    EXPECT_EQ(state.Caption, "TXD Vostrane: ");
    EXPECT_TRUE(ui.questions.empty());
}

TEST(NewDictionary, UnsavedChangesAreAskedAboutAndNeverLostByAccident) {
    struct Case {
        const char* what;
        MsgAnswer answer;
        int dialogResult;
        bool canSave;
        bool created;
        bool dialogShown;
    };
    // Cancel stops before the dialog. No shows the dialog, and its exit keeps the old dictionary.
    // No with 8, or Yes with a save that succeeds, creates the new one. Yes with a failing save
    // keeps everything and never shows the dialog.
    const Case cases[] = {
        {"cancel", MsgAnswer::Cancel, 32, true, false, false},
        {"no, then exit", MsgAnswer::No, NewImageExit, true, false, true},
        {"no", MsgAnswer::No, 8, true, true, true},
        {"yes", MsgAnswer::Yes, 32, true, true, true},
        {"yes, but the save fails", MsgAnswer::Yes, 32, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = TestFolder("newtxd_ask");
        // The failing case points into the folder "missing", which is never created, so the save
        // there cannot succeed.
        const fs::path file = c.canSave ? dir / "old.txd" : dir / "missing" / "old.txd";
        EditorState state = ChangedGta3Dictionary(file);
        ScriptedUiPort ui;
        ui.answers.push_back(c.answer);  // a failed save offers Save As, whose dialog is cancelled
        bool shown = false;
        EXPECT_EQ(CreatenewTXD1Click(state, ui, [&] { shown = true; return c.dialogResult; }), c.created);
        // Exactly one question must come, with this text and Yes, No and Cancel buttons.
        ASSERT_EQ(ui.questions.size(), 1u);
        EXPECT_EQ(ui.questions[0].text, "File has changed, save?");
        EXPECT_EQ(ui.questions[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(shown, c.dialogShown);
        if (c.created) {
            EXPECT_EQ(state.ImageCount, 1);
            EXPECT_EQ(state.RwVersion, RwVersionSA);
        } else {
            EXPECT_EQ(Names(state), (std::vector<std::string>{"old1", "old2"}));
            EXPECT_EQ(state.RwVersion, RwVersionGTA3);
            EXPECT_EQ(state.CurrentFile, file);
        }
        // After Yes, reopening the file must give back the old names.
        if (c.answer == MsgAnswer::Yes && c.canSave) {
            // The old dictionary went to its file before it was dropped.
            EditorState reopened;
            ScriptedUiPort quiet;
            ASSERT_TRUE(OpenTxd(reopened, quiet, file));
            EXPECT_EQ(Names(reopened), (std::vector<std::string>{"old1", "old2"}));
        }
    }
}

TEST(RenameAlphas, TexturesWithAlphaGetTheirDefaultAlphaName) {
    EditorState state;
    auto list = Textures({"Wall", "WHITE64", "plain"});
    // "Wall" has both an alpha flag and an alpha name, and the name is replaced with "Walla".
    list[0]->HasAlpha = 1;
    list[0]->AlphaName = "mask";
    // "WHITE64" has no alpha name, and the expected default is "scratcha64".
    list[1]->HasAlpha = 1;
    list[2]->AlphaName = "kept";
    SetTextures(state, std::move(list));
    renamealphastobeZmodelercompatible1Click(state);
    EXPECT_EQ(state.Images[0]->AlphaName, "Walla");
    EXPECT_EQ(state.Images[1]->AlphaName, "scratcha64");
    // "plain", whose HasAlpha is not set here, keeps "kept".
    EXPECT_EQ(state.Images[2]->AlphaName, "kept");
    EXPECT_EQ(state.FileChanged, 1);
}

// ---------------------------------------------------------------------------------------------
// Properties

TEST(Properties, TheDialogShowsTheTexturesOwnValues) {
    // Each case gives the kind, the alpha flag, the expected compression item and the DXT5 box.
    // The items are 0 for none, 1 for DXT1, 2 for DXT3 and 3 for DXT5.
    const struct {
        std::uint8_t kind, hasAlpha;
        int item;
        bool useDxt5;
    } cases[] = {{DxtNone, 0, 0, false}, {Dxt1, 0, 1, false}, {Dxt3, 1, 2, false}, {Dxt5, 1, 3, true},
                 {2, 1, 2, false}, {4, 1, 3, true}};  // DXT2 and DXT4 as the kinds of their blocks
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Ttxdimagepack t;
        t.Name = "wall";
        t.AlphaName = "walla";
        t.DxtKind = c.kind;
        t.HasAlpha = c.hasAlpha;
        t.MipmapCount = 3;
        // FourCCDxt1 is used as the alpha word, so the 32 boxes must mirror its bits.
        t.AlphaOrFourCC = FourCCDxt1;
        const TxdPropertiesValues v = FillProperties(t);
        EXPECT_EQ(v.Name, "wall");
        EXPECT_EQ(v.AlphaName, "walla");
        EXPECT_EQ(v.Mipmaps, "3");
        EXPECT_EQ(v.MaxMipmaps, 6);  // 32x32 down to 1x1
        EXPECT_EQ(MaxMipmapsCaption(v.MaxMipmaps), "Max 6");
        EXPECT_EQ(v.CompressionItem, c.item);
        EXPECT_EQ(v.Compressed, c.item != 0);
        EXPECT_EQ(v.UseDxt5, c.useDxt5);
        EXPECT_EQ(v.UsesAlpha, c.hasAlpha == 1);
        // The DXT5 box is enabled only when the texture has alpha.
        EXPECT_EQ(v.Dxt5Enabled, c.hasAlpha == 1);
        // Box i shows bit i of AlphaOrFourCC.
        for (int bit = 0; bit < 32; ++bit) EXPECT_EQ(v.AlphaBits[static_cast<std::size_t>(bit)], ((FourCCDxt1 >> bit) & 1) != 0);
    }
}

TEST(Properties, AnAlphaWordWithBit31StopsBeforeTheDialogOpens) {
    EditorState state;
    auto list = Textures({"a"});
    // Both bit 31 and bit 0 are set.
    list[0]->AlphaOrFourCC = 0x80000001u;
    SetTextures(state, std::move(list));
    ScriptedUiPort ui;
    bool shown = false;
    // The throw must come before the callback runs, since the callback would set shown.
    EXPECT_THROW(btn_propertiesClick(state, ui, 0, [&](TxdPropertiesValues&) { return shown = true; }), RangeError);
    EXPECT_FALSE(shown);
    EXPECT_EQ(state.FileChanged, 0);
}

TEST(Properties, CompressionFollowsTheCompressedAlphaAndDxt5Boxes) {
    // Unticked compression gives item 0 whatever the other two boxes say. Compression without
    // alpha gives 1, even with DXT5 ticked. With alpha, the item is 2, or 3 when DXT5 is also
    // ticked.
    const struct {
        bool compressed, alpha, dxt5;
        int item;
    } cases[] = {{false, true, true, 0}, {true, false, true, 1}, {true, true, false, 2}, {true, true, true, 3}};
    for (const auto& c : cases) {
        TxdPropertiesValues v;
        v.Compressed = c.compressed;
        v.UsesAlpha = c.alpha;
        v.UseDxt5 = c.dxt5;
        btn_compressedClick(v);
        EXPECT_EQ(v.CompressionItem, c.item) << c.compressed << c.alpha << c.dxt5;
    }
}

TEST(Properties, TheAlphaBoxClearsOrFillsTheAlphaName) {
    // With an alpha name: cleared, and the compression choice is made again.
    TxdPropertiesValues v;
    v.Name = "wall";
    v.AlphaName = "walla";
    v.Compressed = true;
    v.CompressionItem = 2;
    v.UsesAlpha = false;
    // Dxt5Enabled starts true to show that the click turns it off.
    v.Dxt5Enabled = true;
    alphaboxClick(v);
    EXPECT_EQ(v.AlphaName, "");
    EXPECT_EQ(v.CompressionItem, 1);
    EXPECT_FALSE(v.Dxt5Enabled);

    // Without one: the default alpha name, and the compression choice stays.
    TxdPropertiesValues w;
    w.Name = "White64";
    w.Compressed = true;
    w.CompressionItem = 1;
    w.UsesAlpha = true;
    alphaboxClick(w);
    // "White64" gives "scratcha64", as "WHITE64" did in the rename, so the letter case of the name
    // makes no difference to this default.
    EXPECT_EQ(w.AlphaName, "scratcha64");
    EXPECT_EQ(w.CompressionItem, 1);
    EXPECT_TRUE(w.Dxt5Enabled);

    // This click copies MaxMipmaps into the count text.
    w.MaxMipmaps = 7;
    lblmipmapslblClick(w);
    EXPECT_EQ(w.Mipmaps, "7");
}

TEST(Properties, TheMipmapCountIsCappedAtTheMaximum) {
    // A 32x32 picture allows 6 levels. "99", "255" and "0255" are stored as 6, "3" and "0" as
    // given, and empty or non-numeric text keeps the stored 2.
    const struct {
        const char* text;
        int stored;
    } cases[] = {{"99", 6}, {"3", 3}, {"0", 0}, {"", 2}, {"x", 2}, {"0255", 6}, {"255", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EditorState state;
        auto list = Textures({"a"});
        list[0]->Picture.Reset(32, 32, PixelFormat::Bit32);
        list[0]->MipmapCount = 2;
        SetTextures(state, std::move(list));
        ScriptedUiPort ui;
        // The callback edits the values and returns true, standing for OK.
        btn_propertiesClick(state, ui, 0, [&](TxdPropertiesValues& v) {
            v.Mipmaps = c.text;
            v.Name = "renamed";
            v.AlphaName = "mask";
            v.UsesAlpha = true;
            return true;
        });
        const Ttxdimagepack& t = *state.Images[0];
        EXPECT_EQ(t.MipmapCount, c.stored);
        EXPECT_EQ(t.Name, "renamed");
        EXPECT_EQ(t.AlphaName, "mask");
        EXPECT_EQ(t.HasAlpha, 1);
        EXPECT_EQ(t.DxtKind, DxtNone);
        // No levels are encoded for an uncompressed texture.
        EXPECT_TRUE(t.Levels[1].empty());
        EXPECT_EQ(state.FileChanged, 1);
    }
}

TEST(Properties, TheMaximumCountsEveryLevelDownTo1x1) {
    // The cases equal the base-2 logarithm of the longer side, rounded down, plus 1, with at least
    // 1. For example, 256x64 gives 9, 2x7 gives 3 (7, 3, 1) and 0x0 gives 1.
    const struct {
        int w, h, levels;
    } cases[] = {{128, 128, 8}, {256, 64, 9}, {32, 32, 6}, {1, 1, 1}, {2, 7, 3}, {0, 0, 1}};
    for (const auto& c : cases) EXPECT_EQ(MipmapChainLength(c.w, c.h), c.levels) << c.w << "x" << c.h;
}

TEST(Properties, OkWithoutAChangeChangesNothing) {
    // A count above the maximum, as a file may store it, is no change of the user's either.
    for (std::uint8_t stored : {8, 12}) {
        SCOPED_TRACE(int(stored));
        EditorState state;
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        // A 128x128 DXT1 texture with 8 levels, for which the maximum is 8.
        list.push_back(MakeDxt("road", 128, 128, 1, 8, 0));
        // A stored 8 equals the maximum and 12 lies above it. OK without edits must not cap 12
        // down to 8.
        list[0]->MipmapCount = stored;
        SetTextures(state, std::move(list));
        const std::vector<std::uint8_t> lastLevel = state.Images[0]->Levels[7];
        ScriptedUiPort ui;
        btn_propertiesClick(state, ui, 0, [](TxdPropertiesValues& v) {
            EXPECT_EQ(v.MaxMipmaps, 8);
            return true;
        });
        EXPECT_EQ(state.Images[0]->MipmapCount, stored);
        // Level 7 stays untouched and FileChanged stays 0.
        EXPECT_EQ(state.Images[0]->Levels[7], lastLevel);
        EXPECT_EQ(state.FileChanged, 0);
    }
}

TEST(Properties, ACountAbove255OrCancelChangesNothing) {
    EditorState state;
    SetTextures(state, Textures({"a"}));
    ScriptedUiPort ui;
    // 256 is one above a byte's range and the 20 digits overflow; both must raise RangeError
    // before the rename takes effect.
    for (const char* text : {"256", "99999999999999999999"}) {
        EXPECT_THROW(btn_propertiesClick(state, ui, 0,
                                         [&](TxdPropertiesValues& v) {
                                             v.Mipmaps = text;
                                             v.Name = "renamed";
                                             return true;
                                         }),
                     RangeError)
            << text;
    }
    // A callback that returns false stands for Cancel, so the rename is dropped.
    btn_propertiesClick(state, ui, 0, [](TxdPropertiesValues& v) {
        v.Name = "renamed";
        return false;
    });
    EXPECT_EQ(state.Images[0]->Name, "a");
    EXPECT_EQ(state.FileChanged, 0);
}

// Applies a change of the properties dialog to a 64x64 DXT1 gradient texture with one level.
struct PropertiesRun {
    EditorState state;
    std::vector<std::uint8_t> level0Before;
    Bitmap picture;

    // Levels past 0 are filled with 0xAB at the DXT1 size of 16 >> i blocks a side: level 1 gets 8
    // * 8 * 8 = 512 bytes and level 2 gets 128. The sizes are valid, so only the 0xAB bytes show
    // whether a level was encoded again.
    explicit PropertiesRun(const std::function<void(TxdPropertiesValues&)>& change, int levels = 1) {
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        list.push_back(MakeGradientDxt("g", 64, 64, Dxt1));
        list[0]->MipmapCount = static_cast<std::uint8_t>(levels);
        for (int i = 1; i < levels; ++i) {
            const std::size_t blocks = static_cast<std::size_t>(16 >> i);  // per side
            list[0]->Levels[i].assign(blocks * blocks * 8, 0xAB);
        }
        // Level 0 and the picture are recorded before the texture moves into the state.
        level0Before = list[0]->Levels[0];
        picture = list[0]->Picture;
        SetTextures(state, std::move(list));
        ScriptedUiPort ui;
        btn_propertiesClick(state, ui, 0, [&](TxdPropertiesValues& v) {
            change(v);
            return true;
        });
        // Applying the change must show no message.
        EXPECT_TRUE(ui.messages.empty());
    }
    const Ttxdimagepack& texture() const { return *state.Images[0]; }
};

TEST(Properties, RaisingTheCountOfADxt1TextureKeepsLevel0AndEncodesTheNewLevels) {
    // The count rises from 1 to 3.
    PropertiesRun run([](TxdPropertiesValues& v) { v.Mipmaps = "3"; });
    const Ttxdimagepack& t = run.texture();
    EXPECT_EQ(t.DxtKind, Dxt1);
    EXPECT_EQ(t.MipmapCount, 3);
    EXPECT_EQ(t.KeepLevel0, 0);
    // Level 0 keeps its bytes; only levels 2 and 3 are new.
    EXPECT_EQ(t.Levels[0], run.level0Before);
    // LevelTolerance(32) is 6 + 255 / 31 / 2, about 10.1, and LevelTolerance(16) is 6 + 17 / 2 =
    // 14.5.
    EXPECT_LT(LevelError(t, 1, ScaledGradient(run.picture, 32, 32)), LevelTolerance(32));
    EXPECT_LT(LevelError(t, 2, ScaledGradient(run.picture, 16, 16)), LevelTolerance(16));
}

TEST(Properties, ChangingDxt1ToDxt3EncodesEveryLevelAgain) {
    PropertiesRun run(
        [](TxdPropertiesValues& v) {
            // Alpha and compression are ticked with DXT5 unticked, which gives item 2, DXT3.
            v.UsesAlpha = true;
            v.Compressed = true;
            btn_compressedClick(v);
        },
        2);
    const Ttxdimagepack& t = run.texture();
    EXPECT_EQ(t.DxtKind, Dxt3);
    EXPECT_EQ(t.HasAlpha, 1);
    // DXT3 stores 16 bytes per block: 16 * 16 blocks * 16 = 4096 bytes.
    EXPECT_EQ(t.Levels[0].size(), 64u / 4 * 64 / 4 * 16);
    // Both levels are encoded again: level 0 from the picture, and level 1 (formerly 0xAB) from
    // the picture scaled down.
    EXPECT_LT(LevelError(t, 0, run.picture), 6.0);
    EXPECT_LT(LevelError(t, 1, ScaledGradient(run.picture, 32, 32)), LevelTolerance(32));
}

TEST(Properties, OkOnADxt2OrDxt4TextureKeepsItsKindAndLevels) {
    for (int kind : {2, 4}) {
        SCOPED_TRACE(kind);
        EditorState state;
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        list.push_back(MakeDxt("pre", 16, 16, kind, 2, 1, 3));
        const auto levels = list[0]->Levels;
        SetTextures(state, std::move(list));
        ScriptedUiPort ui;
        // Pressing OK without edits must leave kind 2 or 4 and both levels as they were.
        btn_propertiesClick(state, ui, 0, [](TxdPropertiesValues&) { return true; });
        EXPECT_EQ(state.Images[0]->DxtKind, kind);
        EXPECT_EQ(state.Images[0]->Levels[0], levels[0]);
        EXPECT_EQ(state.Images[0]->Levels[1], levels[1]);
    }
}

TEST(Properties, NoRebuildWhenTheKindStaysAndTheCountDoesNotGrow) {
    // Three levels are lowered to one, so the kind stays and nothing is encoded.
    PropertiesRun lower([](TxdPropertiesValues& v) { v.Mipmaps = "1"; }, 3);
    EXPECT_EQ(lower.texture().MipmapCount, 1);
    EXPECT_EQ(lower.texture().Levels[0], lower.level0Before);
    EXPECT_EQ(lower.texture().Levels[1][0], 0xAB);  // the stored data stays

    // Compression is turned off with a count of 4; the picture must stay the same.
    PropertiesRun uncompress([](TxdPropertiesValues& v) {
        v.Compressed = false;
        btn_compressedClick(v);
        v.Mipmaps = "4";
    });
    EXPECT_EQ(uncompress.texture().DxtKind, DxtNone);
    EXPECT_EQ(uncompress.texture().MipmapCount, 4);
    EXPECT_EQ(PixelBytes(uncompress.texture().Picture), PixelBytes(uncompress.picture));
    // Levels[1] was never set here, and an uncompressed texture encodes nothing into it.
    EXPECT_TRUE(uncompress.texture().Levels[1].empty());
}

// ---------------------------------------------------------------------------------------------
// Import

TEST(Import, TheProposedNameFollowsTheView) {
    Ttxdimagepack t;
    t.Name = "wall";
    t.AlphaName = "wallmask";
    // View 0 proposes the name, and view 1 without alpha proposes name + "_A". With HasAlpha set,
    // views 1 and 2 propose the alpha name + ".png".
    EXPECT_EQ(ImportProposedName(t, 0), "wall");
    EXPECT_EQ(ImportProposedName(t, 1), "wall_A");
    t.HasAlpha = 1;
    EXPECT_EQ(ImportProposedName(t, 0), "wall");
    EXPECT_EQ(ImportProposedName(t, 1), "wallmask.png");
    EXPECT_EQ(ImportProposedName(t, 2), "wallmask.png");
}

TEST(Import, AMissingFileFallsBackToPngBmpAndTgaInAnyCase) {
    const fs::path dir = TestFolder("import_fallback");
    // One-byte files, because only their existence is looked at.
    for (const char* name : {"wall.PNG", "brick.bmp", "brick.tga", "roof.TGA", "exact.bmp"})
        testing::WriteBytes(dir / name, {1});
    // A directory named like a PNG, which must not count as a file.
    fs::create_directory(dir / "folder.png");
    // The chosen name is used if it exists. Otherwise the same stem is tried as png, then bmp,
    // then tga, ignoring letter case: "WALL.tga" finds "wall.PNG", "brick.dds" finds brick.bmp
    // before brick.tga, and "roof" finds "roof.TGA".
    const struct {
        const char* chosen;
        const char* found;  // nullptr: nothing
    } cases[] = {
        {"wall.png", "wall.PNG"},   {"WALL.tga", "wall.PNG"}, {"brick.tga", "brick.tga"},
        {"brick.dds", "brick.bmp"}, {"roof", "roof.TGA"},     {"exact.bmp", "exact.bmp"},
        {"folder.tga", nullptr},    {"none.png", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = FindImportFile(dir / c.chosen);
        if (c.found == nullptr) {
            EXPECT_FALSE(found) << c.chosen;
        } else {
            ASSERT_TRUE(found) << c.chosen;
            EXPECT_EQ(found->filename(), c.found) << c.chosen;
            EXPECT_EQ(found->parent_path(), dir) << c.chosen;
        }
    }
}

// A dictionary of one texture and a 8x4 picture file in a fresh folder.
struct ImportRun {
    fs::path dir;
    EditorState state;
    // The picture written as the file to import is 8x4 and 32-bit.
    Bitmap filePicture{8, 4, PixelFormat::Bit32};
    ScriptedUiPort ui;

    ImportRun(const std::string& folder, std::unique_ptr<Ttxdimagepack> texture) : dir(TestFolder(folder)) {
        testing::FillPattern(filePicture, 9);
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        list.push_back(std::move(texture));
        SetTextures(state, std::move(list));
    }
    int Import(const fs::path& chosen) {
        ui.openNames.push_back(chosen);
        return btn_import1Click(state, ui, 0);
    }
    const Ttxdimagepack& texture() const { return *state.Images[0]; }
};

TEST(Import, APlaceholderTakesTheFileName) {
    // The three placeholder names, in their exact case, take the file stem "wall". "32 Bit Image"
    // differs in case and "brick" is no placeholder, so both keep their names. The alpha name
    // becomes stem + "a" only for a renamed texture with HasAlpha set.
    const struct {
        const char* name;
        std::uint8_t hasAlpha;
        const char* newName;
        const char* newAlpha;
    } cases[] = {
        {"32 bit image", 0, "wall", "old"}, {"8 bit image", 1, "wall", "walla"},
        {"16 bit image", 0, "wall", "old"}, {"32 Bit Image", 0, "32 Bit Image", "old"},
        {"brick", 1, "brick", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = MakeUncompressed(c.name, 32, 32, PixelFormat::Bit16, c.hasAlpha);
        t->AlphaName = "old";
        ImportRun run("import_name", std::move(t));
        SaveImage(run.dir / "wall.png", run.filePicture);
        EXPECT_EQ(run.Import(run.dir / "wall.png"), 0);
        const Ttxdimagepack& imported = run.texture();
        EXPECT_EQ(imported.Name, c.newName);
        EXPECT_EQ(imported.AlphaName, c.newAlpha);
        EXPECT_EQ(imported.HasAlpha, c.hasAlpha);
        // The picture becomes the file's 32-bit pixels, whatever its old depth.
        EXPECT_EQ(imported.Picture.Format(), PixelFormat::Bit32);
        EXPECT_EQ(PixelBytes(imported.Picture), PixelBytes(run.filePicture));
        EXPECT_EQ(run.state.FileChanged, 1);
        EXPECT_TRUE(run.ui.messages.empty());
    }
}

TEST(Import, ADxt1TextureWithFourLevelsGetsEachLevelEncodedAtHalfTheSize) {
    // A 16x16 DXT1 texture with 4 levels; the 64x64 file rebuilds them at 64, 32, 16 and 8 pixels
    // a side.
    auto t = MakeDxt("32 bit image", 16, 16, Dxt1, 4, 0);
    ImportRun run("import_dxt", std::move(t));
    Bitmap picture(64, 64, PixelFormat::Bit32);
    FillGradient(picture);
    SaveImage(run.dir / "grad.tga", picture);
    run.Import(run.dir / "grad.bmp");  // found through the fall-back to .tga
    const Ttxdimagepack& imported = run.texture();
    // The new name is the stem of the file actually found.
    EXPECT_EQ(imported.Name, "grad");
    EXPECT_EQ(imported.DxtKind, Dxt1);
    EXPECT_EQ(imported.MipmapCount, 4);
    // Level 0 must be close to the picture. The bounds of levels 1 to 3 are about 10.1, 14.5 and 6
    // + 255 / 7 / 2, about 24.2.
    EXPECT_LT(LevelError(imported, 0, picture), 6.0);
    for (int level = 1; level < 4; ++level)
        EXPECT_LT(LevelError(imported, level, ScaledGradient(picture, 64 >> level, 64 >> level)), LevelTolerance(64 >> level))
            << level;
}

TEST(Import, NothingChangesWithoutAReadableFile) {
    const struct {
        const char* what;
        std::optional<std::string> file;  // nothing: the dialog is cancelled
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"cancelled", std::nullopt, {}, nullptr},
        {"missing", "gone.png", {}, "file doesn't exist!"},
        {"unreadable", "junk.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "cannot read image file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportRun run("import_nothing", MakeDxt("32 bit image", 8, 8, Dxt1, 2, 0));
        const auto before = PixelBytes(run.texture().Picture);
        const auto level0 = run.texture().Levels[0];
        // Bytes are written only for the unreadable case.
        if (!c.bytes.empty()) testing::WriteBytes(run.dir / *c.file, c.bytes);
        if (c.file)
            run.Import(run.dir / *c.file);
        else
            btn_import1Click(run.state, run.ui, 0);
        EXPECT_EQ(run.texture().Name, "32 bit image");
        EXPECT_EQ(PixelBytes(run.texture().Picture), before);
        EXPECT_EQ(run.texture().Levels[0], level0);
        EXPECT_EQ(run.state.FileChanged, 0);
        if (c.message == nullptr) {
            EXPECT_TRUE(run.ui.messages.empty());
        } else {
            ASSERT_EQ(run.ui.messages.size(), 1u);
            // rfind at position 0 tests for a prefix, because the unreadable message goes on with
            // the path.
            EXPECT_EQ(run.ui.messages[0].rfind(c.message, 0), 0u) << run.ui.messages[0];
        }
    }
}

TEST(Import, AFailureHalfWayPutsTheTextureBack) {
    // More levels than a 2x2 picture can have: the level encoding stops with an error.
    ImportRun run("import_fail", MakeDxt("32 bit image", 256, 256, Dxt1, 8, 0));
    // The picture and all level streams are recorded before the import.
    const auto before = PixelBytes(run.texture().Picture);
    const auto levels = run.texture().Levels;
    // A 2x2 picture has a chain of 2 levels, but the texture asks for 8.
    Bitmap tiny(2, 2, PixelFormat::Bit32);
    FillGradient(tiny);
    SaveImage(run.dir / "tiny.tga", tiny);
    run.ui.openNames.push_back(run.dir / "tiny.tga");
    // After any exception, the width of 256, the pixels, the 8 levels, the name and FileChanged
    // must all be as before.
    EXPECT_ANY_THROW(btn_import1Click(run.state, run.ui, 0));
    EXPECT_EQ(run.texture().Picture.Width(), 256);
    EXPECT_EQ(PixelBytes(run.texture().Picture), before);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(run.texture().Levels[i], levels[i]) << i;
    EXPECT_EQ(run.texture().Name, "32 bit image");
    EXPECT_EQ(run.state.FileChanged, 0);
}

} // namespace
} // namespace txdv::editor
