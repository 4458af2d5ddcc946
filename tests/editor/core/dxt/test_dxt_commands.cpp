// The dictionary-wide DXT and mipmap commands, their parallel runs against one-by-one runs, and
// the /compress and /decompress jobs.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/errors.h"
#include "editor/core/dxt_test_support.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "platform/temp_folder.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::Encode;
using testing::MakeDxt;
using testing::MakeSmooth;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;
using TextureList = std::vector<std::unique_ptr<Ttxdimagepack>>;

// Files the commands leave in the private temporary folder (there should be none).
std::vector<std::string> LeftoverTempFiles() {
    // Walks the whole temp folder tree and collects every file named txdvostrane.tga or starting
    // with "txdvo_"; callers expect the list to be empty.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(platform::GetTempFolder())) {
        const std::string name = entry.path().filename().string();
        if (name == "txdvostrane.tga" || name.rfind("txdvo_", 0) == 0) left.push_back(entry.path().string());
    }
    return left;
}

// Asserts equal image counts, then compares each texture's fields, picture bytes and all MaxLevels
// level slots, tagging any failure with the texture index and level.
void ExpectSameTextures(const EditorState& a, const EditorState& b) {
    ASSERT_EQ(a.ImageCount, b.ImageCount);
    for (int i = 0; i < a.ImageCount; ++i) {
        const Ttxdimagepack& x = *a.Images[i];
        const Ttxdimagepack& y = *b.Images[i];
        EXPECT_EQ(x.DxtKind, y.DxtKind) << i;
        EXPECT_EQ(x.MipmapCount, y.MipmapCount) << i;
        EXPECT_EQ(x.KeepLevel0, y.KeepLevel0) << i;
        EXPECT_EQ(x.HasAlpha, y.HasAlpha) << i;
        EXPECT_EQ(x.Picture.Format(), y.Picture.Format()) << i;
        EXPECT_EQ(testing::PixelBytes(x.Picture), testing::PixelBytes(y.Picture)) << i;
        for (int l = 0; l < MaxLevels; ++l) EXPECT_EQ(x.Levels[l], y.Levels[l]) << i << " level " << l;
    }
}

// Each test gets a fresh ScriptedUiPort, whose progress calls and messages are checked afterwards,
// and an empty EditorState.
class DxtCommands : public ::testing::Test {
protected:
    ScriptedUiPort ui;
    EditorState state;
};

// The kind follows the alpha flag, not the pixels: flag 0 gives DXT1 and flag 1 gives DXT3. So the
// see-through picture with flag 0 becomes DXT1, and the DXT5 texture with flag 1 becomes DXT3. The
// final 1 is the thread count, as the parallel tests vary it.
TEST_F(DxtCommands, CompressAllChoosesTheKindByTheAlphaFlagAndEncodesThePicture) {
    TextureList list;
    list.push_back(MakeSmooth("seethrough", 16, 16, 0, true));  // alpha below 255, flag 0: DXT1
    list.push_back(MakeUncompressed("paletted", 8, 8, PixelFormat::Bit8, 1, 3));
    list.push_back(MakeUncompressed("sixteen", 8, 4, PixelFormat::Bit16, 0, 4));
    list.push_back(MakeDxt("mipped", 16, 16, 5, 3, 1, 5));
    const Bitmap seeThrough = list[0]->Picture;
    const Bitmap mipped = list[3]->Picture;
    testing::SetTextures(state, std::move(list));

    Compressallimages1Click(state, ui, 1);

    const int kinds[] = {Dxt1, Dxt3, Dxt1, Dxt3};
    for (int i = 0; i < 4; ++i) {
        const Ttxdimagepack& t = *state.Images[i];
        EXPECT_EQ(t.DxtKind, kinds[i]) << i;
        ASSERT_EQ(t.Picture.Format(), PixelFormat::Bit32) << i;
        // Level 0 must equal the test's own encoding of the converted 32-bit picture.
        EXPECT_EQ(t.Levels[0], Encode(t.Picture, kinds[i])) << i;
    }
    // Pictures that were already 32-bit keep their exact pixels; only their levels are encoded
    // again.
    EXPECT_EQ(testing::PixelBytes(state.Images[0]->Picture), testing::PixelBytes(seeThrough));
    EXPECT_EQ(testing::PixelBytes(state.Images[3]->Picture), testing::PixelBytes(mipped));
    // Further levels of the mipped texture are encoded again at their sizes, as DXT3.
    EXPECT_EQ(state.Images[3]->Levels[1].size(), 64u);
    EXPECT_EQ(state.Images[3]->Levels[2].size(), 16u);

    EXPECT_EQ(ui.progressLabels, std::vector<std::string>{"Compressing images..."});
    // The progress maximum is one less than the texture count (3 for four), while one position is
    // reported per texture, 1 to 4. Event passes number 5.
    EXPECT_EQ(ui.progressMaximum, 3);
    EXPECT_EQ(ui.progressPositions, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ui.eventPasses, 5);
    EXPECT_FALSE(ui.progressVisible);
    // FileChanged 1 marks the dictionary as changed.
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

// An 8-bit picture with alpha flag 1 is converted through its palette and then encoded as DXT3.
TEST_F(DxtCommands, CompressAllTakesEightBitPicturesThroughTheirPalette) {
    TextureList list;
    list.push_back(MakeUncompressed("paletted", 4, 4, PixelFormat::Bit8, 1, 3));
    Ttxdimagepack& t = *list[0];
    // Pixel i holds index 5i, so each pixel picks a different palette entry; for example, pixel 3
    // takes entry 15 at palette byte 60.
    for (int i = 0; i < 16; ++i) t.Picture.Data()[i] = static_cast<std::uint8_t>(i * 5);
    Bitmap expected(4, 4, PixelFormat::Bit32);
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* e = &t.Palette[4u * static_cast<unsigned>(i * 5)];
        std::uint8_t* p = expected.Data() + 4 * i;
        // The expected 32-bit pixel swaps the palette entry's first and third bytes and keeps the
        // second and fourth.
        p[0] = e[2];
        p[1] = e[1];
        p[2] = e[0];
        p[3] = e[3];
    }
    testing::SetTextures(state, std::move(list));
    Compressallimages1Click(state, ui, 1);
    EXPECT_EQ(testing::PixelBytes(state.Images[0]->Picture), testing::PixelBytes(expected));
    EXPECT_EQ(state.Images[0]->Levels[0], Encode(expected, Dxt3));
}

// A dictionary of many small textures of every kind, the same each time it is made.
TextureList Mixed() {
    // Twelve textures cycle through four makers by i % 4, with sides 8, 16 and 32 by i % 3. The
    // DXT ones have three levels and kind 1 + 2 * (i % 3), so index 2 is DXT5, index 6 is DXT1 and
    // index 10 is DXT3. The 8-bit pictures are 4 rows high.
    TextureList list;
    for (int i = 0; i < 12; ++i) {
        const int side = 8 << (i % 3);
        switch (i % 4) {
        case 0: list.push_back(MakeSmooth("s" + std::to_string(i), side, side / 2, i % 2, true, i)); break;
        case 1: list.push_back(MakeUncompressed("u" + std::to_string(i), side, side, PixelFormat::Bit16, 1, i)); break;
        case 2: list.push_back(MakeDxt("d" + std::to_string(i), side, side, 1 + 2 * (i % 3), 3, i % 2, i)); break;
        default: list.push_back(MakeUncompressed("p" + std::to_string(i), side, 4, PixelFormat::Bit8, 0, i)); break;
        }
    }
    // Texture 5, a 16-bit one, gets count 0, so the commands also meet a count below 1.
    list[5]->MipmapCount = 0;
    return list;
}

TEST(DxtParallel, CompressAllGivesTheSameBytesOnAnyNumberOfThreads) {
    // Two identical dictionaries run once on one thread and once on four. Textures, progress
    // positions, event passes and messages must all match.
    EditorState serial, parallel;
    testing::SetTextures(serial, Mixed());
    testing::SetTextures(parallel, Mixed());
    ScriptedUiPort ui1, ui4;
    Compressallimages1Click(serial, ui1, 1);
    Compressallimages1Click(parallel, ui4, 4);
    ExpectSameTextures(serial, parallel);
    EXPECT_EQ(ui1.progressPositions, ui4.progressPositions);
    EXPECT_EQ(ui1.eventPasses, ui4.eventPasses);
    EXPECT_EQ(ui1.messages, ui4.messages);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST(DxtParallel, AddMipmapsGivesTheSameBytesOnAnyNumberOfThreads) {
    // Both mipmap commands are compared, one thread against three.
    for (const bool suggested : {false, true}) {
        EditorState serial, parallel;
        testing::SetTextures(serial, Mixed());
        testing::SetTextures(parallel, Mixed());
        ScriptedUiPort ui1, ui3;
        const auto run = suggested ? Addmipmapstosuggestedimages1Click : AddMipmapstoallimages1Click;
        run(serial, ui1, 1);
        run(parallel, ui3, 3);
        ExpectSameTextures(serial, parallel);
        EXPECT_EQ(ui1.progressPositions, ui3.progressPositions);
        EXPECT_EQ(ui1.messages, ui3.messages);
    }
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

// A texture whose work raises stops the command at that texture, however many threads run: the
// ones before it are done, the ones after it untouched.
TEST(DxtParallel, AnErrorStopsAtTheSameTextureOnAnyNumberOfThreads) {
    // before is never run; it keeps the untouched textures to compare against.
    EditorState before, serial, parallel;
    for (EditorState* s : {&before, &serial, &parallel}) {
        testing::SetTextures(*s, Mixed());
        s->Images[4]->MipmapCount = 30;  // more levels than a texture can hold
    }
    ScriptedUiPort ui1, ui4;
    EXPECT_THROW(Compressallimages1Click(serial, ui1, 1), RangeError);
    EXPECT_THROW(Compressallimages1Click(parallel, ui4, 4), RangeError);
    ExpectSameTextures(serial, parallel);
    // Textures after index 4 keep their kind, pixels and level 0 in the four-thread run.
    for (int i = 5; i < before.ImageCount; ++i) {
        EXPECT_EQ(parallel.Images[i]->DxtKind, before.Images[i]->DxtKind) << i;
        EXPECT_EQ(testing::PixelBytes(parallel.Images[i]->Picture), testing::PixelBytes(before.Images[i]->Picture)) << i;
        EXPECT_EQ(parallel.Images[i]->Levels[0], before.Images[i]->Levels[0]) << i;
    }
    // Positions 1 to 4 cover textures 0 to 3 only. The progress is still hidden and FileChanged
    // still set although the command threw.
    EXPECT_EQ(ui4.progressPositions, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(ui4.progressVisible);
    EXPECT_EQ(parallel.FileChanged, 1);
}

TEST_F(DxtCommands, AddMipmapsCountsBySizeAndSkipsWhatTheCommandSkips) {
    struct Case {
        int w, h, initialCount;
        int toAll, toSuggested;  // 0 or 1: skipped, the count stays
    };
    // In toAll, most counts are floor(log2) of the shorter side: 200 x 200 gives 7, 256 x 512
    // gives 8 and 129 x 16 gives 4. The 64 x 64 texture that starts with 2 keeps 2. The suggested
    // command gives other counts and skips 128 x 64.
    const Case cases[] = {{256, 256, 0, 8, 5}, {512, 512, 0, 9, 9}, {256, 512, 1, 8, 8}, {200, 200, 0, 7, 5},
                          {128, 64, 0, 6, 0},  {129, 16, 0, 4, 4},  {64, 64, 2, 2, 2}};
    for (const bool suggested : {false, true}) {
        EditorState s;
        ScriptedUiPort u;
        TextureList list;
        for (const Case& c : cases) {
            list.push_back(MakeUncompressed("t", c.w, c.h, PixelFormat::Bit32, 0));
            list.back()->MipmapCount = static_cast<std::uint8_t>(c.initialCount);
        }
        testing::SetTextures(s, std::move(list));
        if (suggested)
            Addmipmapstosuggestedimages1Click(s, u);
        else
            AddMipmapstoallimages1Click(s, u);
        // worked counts the textures that got a count and started below 2, one progress step each.
        // So 64 x 64, which starts at 2, and the skipped 128 x 64 under the suggested command add
        // none.
        int worked = 0;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const int expected = suggested ? c.toSuggested : c.toAll;
            EXPECT_EQ(s.Images[static_cast<int>(i)]->MipmapCount, expected == 0 ? c.initialCount : expected)
                << c.w << "x" << c.h << (suggested ? " suggested" : " all");
            if (expected != 0 && c.initialCount < 2) ++worked;
        }
        EXPECT_EQ(u.progressLabels, std::vector<std::string>{"Adding mipmaps..."});
        // Seven textures give a maximum of 6, one less than the count, as with compression.
        EXPECT_EQ(u.progressMaximum, 6);
        EXPECT_EQ(u.progressPositions.size(), static_cast<std::size_t>(worked)) << "skipped textures take no step";
        EXPECT_EQ(s.FileChanged, 1);
    }
}

TEST_F(DxtCommands, AddMipmapsRebuildsDxtLevels) {
    TextureList list;
    list.push_back(MakeDxt("cutout", 32, 32, Dxt1, 1, 1, 1));  // DXT1 with alpha becomes DXT3, level 0 anew
    list.push_back(MakeDxt("solid", 32, 32, Dxt5, 0, 0, 2));   // level 0 kept as stored
    const auto storedLevel0 = list[1]->Levels[0];
    testing::SetTextures(state, std::move(list));
    // Runs on two threads.
    AddMipmapstoallimages1Click(state, ui, 2);

    const Ttxdimagepack& cutout = *state.Images[0];
    EXPECT_EQ(cutout.DxtKind, Dxt3);
    // 32 x 32 gets 5 levels, floor(log2 32).
    EXPECT_EQ(cutout.MipmapCount, 5);
    EXPECT_EQ(cutout.Levels[0], Encode(cutout.Picture, Dxt3));
    const Ttxdimagepack& solid = *state.Images[1];
    EXPECT_EQ(solid.DxtKind, Dxt5);
    EXPECT_EQ(solid.Levels[0], storedLevel0);
    for (const Ttxdimagepack* t : {&cutout, &solid}) {
        for (int i = 1; i < 5; ++i) {
            // Both textures end as DXT3 or DXT5, at 16 bytes per block. Level 1 is 16 x 16, or 4 x
            // 4 blocks of 256 bytes; levels 3 and 4 (4 and 2 pixels) take one block, 16 bytes.
            const auto blocksAcross = static_cast<std::size_t>(std::max(1, 8 >> i));  // 32 >> i pixels
            EXPECT_EQ(t->Levels[i].size(), blocksAcross * blocksAcross * 16) << t->Name << " " << i;
        }
        // KeepLevel0 is 0 after the rebuild, whether level 0 was encoded anew or kept.
        EXPECT_EQ(t->KeepLevel0, 0);
    }
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(DxtCommands, SavesAfterRemoveAndAddWriteTheNewCountsAndOnlyTheirLevels) {
    TextureList list;
    list.push_back(MakeDxt("mipped", 16, 16, Dxt1, 3, 0));
    list.push_back(MakeUncompressed("plain", 16, 16, PixelFormat::Bit32, 0));
    testing::SetTextures(state, std::move(list));
    // A copy of the stored levels, used to show that removing mipmaps leaves their data in place.
    const auto levels = state.Images[0]->Levels;

    Removeallmipmaps1Click(state, ui);
    EXPECT_EQ(ui.progressLabels, std::vector<std::string>{"Removing mipmaps..."});
    EXPECT_EQ(ui.progressPositions, (std::vector<int>{1, 2}));
    EXPECT_EQ(state.FileChanged, 1);
    for (int l = 0; l < 3; ++l) EXPECT_EQ(state.Images[0]->Levels[l], levels[l]) << "the streams keep their data";
    MemoryStream removed;
    // Written after removal, the count byte is 1 and the block is the header with its size word
    // plus level 0 only.
    WriteTextureNative(*state.Images[0], removed, 0, RwVersionGTAVC);
    EXPECT_EQ(removed.Data()[tex::MipmapCount], 1);
    EXPECT_EQ(removed.Size(), TextureHeaderWithSize + levels[0].size());

    AddMipmapstoallimages1Click(state, ui);  // the DXT texture now has count 1 and gets its chain back
    // Both 16 x 16 textures get 4 levels, floor(log2 16).
    EXPECT_EQ(state.Images[0]->MipmapCount, 4);
    EXPECT_EQ(state.Images[1]->MipmapCount, 4);
    MemoryStream plain;
    WriteTextureNative(*state.Images[1], plain, 0, RwVersionGTAVC);
    // An uncompressed texture stores level 0 alone, and the count written says so.
    EXPECT_EQ(plain.Data()[tex::MipmapCount], 1);
    // Only 16 x 16 x 4 = 1024 pixel bytes follow the header, so the rebuilt levels are not
    // written.
    EXPECT_EQ(plain.Size(), TextureHeaderWithSize + 16u * 16u * 4u);
}

TEST_F(DxtCommands, DecompressAllOnlyDropsTheKind) {
    TextureList list;
    list.push_back(MakeDxt("a", 8, 8, Dxt5, 2, 1));
    list.push_back(MakeUncompressed("b", 4, 4, PixelFormat::Bit16, 0));
    const auto picture = testing::PixelBytes(list[0]->Picture);
    const auto level0 = list[0]->Levels[0];
    testing::SetTextures(state, std::move(list));
    // Decompression takes no ui port and shows no progress.
    Decompressallimages1Click(state);
    EXPECT_EQ(state.Images[0]->DxtKind, DxtNone);
    EXPECT_EQ(state.Images[1]->DxtKind, DxtNone);
    EXPECT_EQ(testing::PixelBytes(state.Images[0]->Picture), picture);
    EXPECT_EQ(state.Images[0]->Levels[0], level0);
    // The 16-bit picture is not converted to 32-bit.
    EXPECT_EQ(state.Images[1]->Picture.Format(), PixelFormat::Bit16);
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_EQ(ui.progressShows, 0);
}

TEST_F(DxtCommands, RebuildKeepsNoFlagOrFileBehindWhenTheImportFails) {
    auto t = MakeDxt("t", 8, 8, Dxt1, 1, 0);
    // 25 is more levels than a texture can hold, so RebuildMipmaps throws. KeepLevel0, the kind
    // and the temp folder must be as they were before.
    t->MipmapCount = 25;
    EXPECT_THROW(RebuildMipmaps(*t, 1, ui), RangeError);
    EXPECT_EQ(t->KeepLevel0, 0);
    EXPECT_EQ(t->DxtKind, Dxt1);
    EXPECT_TRUE(LeftoverTempFiles().empty());
}

class DxtJobs : public ::testing::Test {
protected:
    // dir is a folder for this test group, and every file the jobs read or write lives there.
    fs::path dir = testing::TestFolder("dxt_jobs");
    ScriptedUiPort ui;

    // Saves the textures as a SAN ANDREAS dictionary under dir and returns its path.
    fs::path Dictionary(const std::string& name, TextureList list) {
        EditorState s;
        testing::SetTextures(s, std::move(list));
        s.RwVersion = RwVersionSA;
        SaveTxd(s, ui, dir / name);
        return dir / name;
    }

    // EXPECT_TRUE records a failed open but still returns whatever state was loaded.
    EditorState Open(const fs::path& file) {
        EditorState s;
        EXPECT_TRUE(OpenTxd(s, ui, file));
        return s;
    }
};

TEST_F(DxtJobs, CompressThenDecompress) {
    TextureList list;
    // opaque has alpha flag 0 and becomes DXT1; glass has flag 1 and becomes DXT3.
    list.push_back(MakeSmooth("opaque", 32, 16, 0, false, 1));
    list.push_back(MakeSmooth("glass", 16, 16, 1, true, 2));
    list.back()->AlphaName = "glassa";
    std::vector<Bitmap> originals;
    for (const auto& t : list) originals.push_back(t->Picture);
    const fs::path in = Dictionary("in.txd", std::move(list));

    ASSERT_EQ(RunCompressJob(in, dir / "small.txd", ui), 0);
    EditorState compressed = Open(dir / "small.txd");
    ASSERT_EQ(compressed.ImageCount, 2);
    EXPECT_EQ(compressed.Images[0]->DxtKind, Dxt1);
    EXPECT_EQ(compressed.Images[1]->DxtKind, Dxt3);
    for (int i = 0; i < 2; ++i) {
        // Encoding loses detail, so pixels are compared within a largest channel difference of 24
        // and a mean of 3.0, not exactly.
        const auto error = testing::Compare(testing::PixelBytes(compressed.Images[i]->Picture),
                                            testing::PixelBytes(originals[static_cast<std::size_t>(i)]));
        EXPECT_LE(error.max, 24) << i;
        EXPECT_LE(error.mean, 3.0) << i;
    }

    // What /extract then writes reads elsewhere as the originals, within the DXT error.
    ASSERT_EQ(RunExtractJob(dir / "small.txd", ui), 0);
    // The script gets each extracted .tga paired with an .rgba path. It must exit with 0 and print
    // each picture's width and height, and the test then reads each .rgba as 4 bytes per pixel.
    const std::string command = testing::Python() + " " TXDV_SCRIPTS_DIR "/check_dds_levels.py " +
                                (dir / "small" / "opaque.tga").string() + " " + (dir / "opaque.rgba").string() + " " +
                                (dir / "small" / "glass.tga").string() + " " + (dir / "glass.rgba").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // At most 63 bytes are read, so the array's last byte stays zero.
    char sizes[64] = {};
    const std::size_t got = std::fread(sizes, 1, sizeof sizes - 1, pipe);
    ASSERT_EQ(::pclose(pipe), 0) << command;
    EXPECT_EQ(std::string(sizes, got), "32 16\n16 16\n");
    for (const auto& [name, index] : {std::pair{"opaque", 0}, {"glass", 1}}) {
        std::vector<std::uint8_t> pillow = testing::ReadBytes(dir / (std::string(name) + ".rgba"));
        // Swapping bytes 0 and 2 of each 4-byte pixel puts the file's order into the order
        // PixelBytes gives.
        for (std::size_t p = 0; p < pillow.size(); p += 4) std::swap(pillow[p], pillow[p + 2]);
        const auto original = testing::PixelBytes(originals[static_cast<std::size_t>(index)]);
        ASSERT_EQ(pillow.size(), original.size()) << name;
        const auto error = testing::Compare(pillow, original);
        EXPECT_LE(error.max, 24) << name;
        EXPECT_LE(error.mean, 3.0) << name;
    }

    // Decompression writes a new file. The first texture block starts at offset 16, so the tex::
    // field offsets apply from there.
    ASSERT_EQ(RunDecompressJob(dir / "small.txd", dir / "big.txd", ui), 0);
    const auto bytes = testing::ReadBytes(dir / "big.txd");
    ASSERT_GT(bytes.size(), 140u);
    EXPECT_EQ(bytes[16 + tex::Depth], 32);
    EXPECT_EQ(bytes[16 + tex::Compression], 0) << "no alpha, SAN ANDREAS";
    EditorState decompressed = Open(dir / "big.txd");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(decompressed.Images[i]->DxtKind, DxtNone) << i;
        EXPECT_EQ(decompressed.Images[i]->Picture.Format(), PixelFormat::Bit32) << i;
        // Decompressed pictures equal the decoded compressed ones byte for byte, so decompression
        // adds no further loss.
        EXPECT_EQ(testing::PixelBytes(decompressed.Images[i]->Picture),
                  testing::PixelBytes(compressed.Images[i]->Picture))
            << i;
    }
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
}

TEST_F(DxtJobs, AnInputThatGivesNoTexturesLeavesTheOutputAlone) {
    // out.txd starts as three marker bytes, and each failed job must leave them as they are.
    testing::WriteBytes(dir / "out.txd", {1, 2, 3});
    testing::WriteBytes(dir / "tiny.txd", std::vector<std::uint8_t>(30, 0));  // "no images inside."
    testing::WriteBytes(dir / "picture.png", {1});
    // A missing file, a 30-byte zero file and a one-byte picture file each make both jobs return 1
    // and report a message.
    for (const fs::path& in : {dir / "missing.txd", dir / "tiny.txd", dir / "picture.png"}) {
        // Messages are cleared, so each input must produce its own.
        ui.messages.clear();
        EXPECT_EQ(RunCompressJob(in, dir / "out.txd", ui), 1) << in;
        EXPECT_EQ(RunDecompressJob(in, dir / "out.txd", ui), 1) << in;
        EXPECT_FALSE(ui.messages.empty()) << in;
        EXPECT_EQ(testing::ReadBytes(dir / "out.txd"), (std::vector<std::uint8_t>{1, 2, 3})) << in;
    }
}

} // namespace
} // namespace txdv::editor
