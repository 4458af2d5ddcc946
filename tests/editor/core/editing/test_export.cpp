// Textures written as TGA, BMP and PNG files: byte layout of the editor's own writers, pixel rules
// for 8-, 16- and 32-bit pictures, files that Pillow reads back exactly, the export commands and
// the extract job.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <squish.h>

#include "common/errors.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/editing/texture_render.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeUncompressed;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::U16;
using testing::U32;

// Result of one run of the Pillow check script: exitCode is the script's exit status, or -1 when
// popen fails or the process did not end with a normal exit; output holds its stdout and stderr
// together, because the command ends with 2>&1.
struct CheckResult {
    int exitCode;
    std::string output;
};

// Runs the Pillow check of an image file against the pixels we expect (raw bytes in Pillow's mode).
CheckResult PillowCheck(const fs::path& image, const std::vector<std::uint8_t>& expected, int w, int h,
                        const std::string& mode, const std::string& options = "") {
    // The expected bytes go to a file beside the image, named after it plus ".expected". Each call
    // with the same image path overwrites this file.
    const fs::path raw = image.string() + ".expected";
    testing::WriteBytes(raw, expected);
    // Debian's python3 has Pillow; a user-level python3 earlier on PATH may not.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // TXDV_SCRIPTS_DIR is a string literal, so it joins the quoted text around it at compile time.
    // Both paths are single-quoted so spaces survive the shell. Mode and options are not quoted,
    // so options can carry several flags, such as "--max-error 40 --mean-error 8".
    const std::string command = python + " '" TXDV_SCRIPTS_DIR "/check_images.py' '" + image.string() + "' '" +
                                raw.string() + "' " + std::to_string(w) + " " + std::to_string(h) + " " + mode +
                                " " + options + " 2>&1";
    // popen runs the command through the shell. The loop below reads everything the script prints
    // until end of file, in 255-byte pieces.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose returns a wait status, not the exit code. WIFEXITED and WEXITSTATUS unpack it, and a
    // script killed by a signal is reported as -1.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Pillow's RGBA (or RGB) bytes of a 32-bit bitmap (blue, green, red, alpha).
std::vector<std::uint8_t> PillowBytes(const Bitmap& b, bool withAlpha) {
    std::vector<std::uint8_t> out;
    // Steps four bytes per pixel and swaps blue and red, because Pillow's bytes run red first. For
    // example, the bitmap bytes 0x30 0x20 0x10 0xF0 become 0x10 0x20 0x30 0xF0 in RGBA, or 0x10
    // 0x20 0x30 in RGB.
    for (std::size_t i = 0; i < b.DataSize(); i += 4) {
        out.insert(out.end(), {b.Data()[i + 2], b.Data()[i + 1], b.Data()[i]});
        if (withAlpha) out.push_back(b.Data()[i + 3]);
    }
    return out;
}

// Lists one pixel in the order the TGA writer stores it: blue, green, red, alpha.
std::vector<std::uint8_t> Pixel(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) { return {b, g, r, a}; }

// The height is values.size() / w, so values must fill whole rows. Each value is stored
// little-endian, so 0xF123 becomes the bytes 0x23 then 0xF1.
std::unique_ptr<Ttxdimagepack> SixteenBit(std::vector<std::uint16_t> values, int w, std::uint8_t hasAlpha) {
    auto t = MakeUncompressed("sixteen", w, static_cast<int>(values.size()) / w, PixelFormat::Bit16, hasAlpha);
    for (std::size_t i = 0; i < values.size(); ++i) {
        t->Picture.Data()[2 * i] = static_cast<std::uint8_t>(values[i]);
        t->Picture.Data()[2 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
    }
    return t;
}

// A 2x1 32-bit picture needs the 18-byte TGA header plus 2 * 4 pixel bytes, 26 in all. In the
// header, byte 2 = 2 is the uncompressed true-colour type. Bytes 12-13 hold the width (2) and
// bytes 14-15 the height (1), both little-endian. Byte 16 is 32 bits per pixel, and byte 17 is a
// descriptor of 0, which puts the origin at the bottom left.
TEST(ExportTga, TwoByOneIsTheHeaderAndTwoPixels) {
    auto t = MakeUncompressed("two", 2, 1, PixelFormat::Bit32, 1);
    const auto dir = TestFolder("tga_2x1");
    ExportTga(*t, dir / "two.tga");
    const auto f = ReadBytes(dir / "two.tga");
    ASSERT_EQ(f.size(), 26u);
    const std::vector<std::uint8_t> header{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), f.begin()));
    // With a single row, bottom-first order is the same as the picture's order, so the pixel bytes
    // can be compared straight with the picture data.
    EXPECT_TRUE(std::equal(f.begin() + 18, f.end(), t->Picture.Data()));
}

TEST(ExportTga, RowsAreStoredBottomFirst) {
    auto t = MakeUncompressed("rows", 3, 2, PixelFormat::Bit32, 0);
    const auto dir = TestFolder("tga_rows");
    ExportTga(*t, dir / "rows.tga");
    const auto f = ReadBytes(dir / "rows.tga");
    // A 3x2 picture at 4 bytes per pixel has 12-byte rows, so it needs 24 pixel bytes after the
    // header.
    ASSERT_EQ(f.size(), 18u + 24u);
    EXPECT_EQ(U16(f, 12), 3);
    EXPECT_EQ(U16(f, 14), 2);
    // The bottom row (scanline 1) comes first in the file, at bytes 18 to 29, and scanline 0
    // follows it.
    EXPECT_TRUE(std::equal(f.begin() + 18, f.begin() + 30, t->Picture.ScanLine(1)));
    EXPECT_TRUE(std::equal(f.begin() + 30, f.end(), t->Picture.ScanLine(0)));
}

TEST(ExportTga, PixelRulesOfEachPictureFormat) {
    // 16-bit with alpha: every nibble moved to the top of its byte.
    auto argb4444 = SixteenBit({0xF123, 0x0FED}, 2, 1);
    // 16-bit without alpha: R5G6B5, opaque.
    auto rgb565 = SixteenBit({0xF800, 0x07E0}, 2, 0);
    // 8-bit: palette bytes red, green, blue, alpha turned into blue, green, red, alpha.
    auto indexed = MakeUncompressed("eight", 2, 1, PixelFormat::Bit8, 1);
    // Pixel 0 uses index 3, whose palette entry starts at byte 12. Pixel 1 uses index 255, the
    // last of the 256 four-byte entries, which starts at byte 1020 = 4 * 255.
    indexed->Picture.Data()[0] = 3;
    indexed->Picture.Data()[1] = 255;
    for (int i = 0; i < 4; ++i) {
        indexed->Palette[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x10 + i);
        indexed->Palette[1020 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    }
    struct Case {
        const char* what;
        const Ttxdimagepack* texture;
        std::vector<std::uint8_t> first, second;
    };
    // Worked values. 0xF123 splits into alpha F, red 1, green 2, blue 3, and each nibble is
    // shifted up without being repeated, so the file bytes are 0x30 0x20 0x10 0xF0. 0x0FED gives
    // 0xD0 0xE0 0xF0 with alpha 0x00. In R5G6B5, 0xF800 is full red and 0x07E0 is full green. For
    // the 8-bit case, palette entry 3 (0x10, 0x11, 0x12, 0x13 as red, green, blue, alpha) is
    // written as 0x12 0x11 0x10 0x13.
    const Case cases[] = {
        {"A4R4G4B4", argb4444.get(), Pixel(0x30, 0x20, 0x10, 0xF0), Pixel(0xD0, 0xE0, 0xF0, 0x00)},
        {"R5G6B5", rgb565.get(), Pixel(0, 0, 255, 255), Pixel(0, 255, 0, 255)},
        {"8-bit", indexed.get(), Pixel(0x12, 0x11, 0x10, 0x13), Pixel(0xA2, 0xA1, 0xA0, 0xA3)},
    };
    const auto dir = TestFolder("tga_rules");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportTga(*c.texture, dir / "t.tga");
        const auto f = ReadBytes(dir / "t.tga");
        ASSERT_EQ(f.size(), 26u);
        // The writer emits 32 bits per pixel whatever the picture's own format is, so a 2x1 file
        // is always 26 bytes.
        EXPECT_EQ(f[16], 32);
        EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 18, f.begin() + 22), c.first);
        EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 22, f.end()), c.second);
    }
}

TEST(ExportTga, RefusesSidesATgaCannotHoldAndKeepsTheOldFile) {
    // 65536 does not fit the 16-bit width field of a TGA header, whose largest value is 65535.
    auto t = MakeUncompressed("wide", 65536, 1, PixelFormat::Bit8, 0);
    const auto dir = TestFolder("tga_wide");
    // Writing a file first lets the test show that the width is refused before the target is
    // opened or truncated.
    testing::WriteBytes(dir / "wide.tga", {1, 2, 3});
    EXPECT_THROW(ExportTga(*t, dir / "wide.tga"), RangeError);
    EXPECT_EQ(ReadBytes(dir / "wide.tga"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(ExportTga, UnwritableTargetRaises) {
    auto t = MakeUncompressed("x", 2, 2, PixelFormat::Bit32, 0);
    // The parent folders do not exist and the writer does not create them, so it must fail with
    // TxdSaveError.
    EXPECT_THROW(ExportTga(*t, TestFolder("tga_missing") / "no" / "such" / "x.tga"), TxdSaveError);
}

// Odd widths make the BMP rows need padding.
std::vector<std::unique_ptr<Ttxdimagepack>> EveryPictureFormat() {
    // The width of 5 forces BMP row padding to a multiple of four bytes. An 8-bit row takes 5
    // bytes padded to 8, and a 24-bit row takes 15 bytes padded to 16.
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("p8", 5, 3, PixelFormat::Bit8, 1, 11));
    list.push_back(MakeUncompressed("p16a", 5, 3, PixelFormat::Bit16, 1, 12));
    list.push_back(MakeUncompressed("p16", 5, 3, PixelFormat::Bit16, 0, 13));
    list.push_back(MakeUncompressed("p32", 5, 3, PixelFormat::Bit32, 1, 14));
    return list;
}

TEST(ExportImageFile, PillowReadsTheTexturesPixelsFromEveryFormat) {
    const auto dir = TestFolder("export_pillow");
    for (const auto& t : EveryPictureFormat()) {
        // PictureAs32Bit gives the reference pixels for the picture. Every written file is
        // compared against them, whether it came from ExportImageFile or from ExportTga.
        const Bitmap pixels = PictureAs32Bit(*t);
        // TGA and PNG keep alpha; our BMP writer may leave it out when every pixel is opaque, so
        // BMP is held to the colours and the TGA/PNG cases to all four channels.
        for (const char* ext : {".tga", ".png", ".bmp"}) {
            SCOPED_TRACE(t->Name + ext);
            const fs::path file = dir / (t->Name + ext);
            // ExportImageFile picks the writer from the extension and reports success with true.
            ASSERT_TRUE(ExportImageFile(*t, file));
            const bool alpha = std::string(ext) != ".bmp";
            const auto r = PillowCheck(file, PillowBytes(pixels, alpha), 5, 3, alpha ? "RGBA" : "RGB");
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
        SCOPED_TRACE(t->Name + " ExportTga");
        // The editor's own TGA writer is checked too. Its output file is reused for each texture.
        ExportTga(*t, dir / "own.tga");
        const auto r = PillowCheck(dir / "own.tga", PillowBytes(pixels, true), 5, 3, "RGBA");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

TEST(ExportImageFile, UnknownExtensionWritesNothing) {
    auto t = MakeUncompressed("x", 4, 4, PixelFormat::Bit32, 0);
    const auto dir = TestFolder("export_unknown");
    // An unrecognised extension must give false and must not create even an empty file.
    EXPECT_FALSE(ExportImageFile(*t, dir / "x.qqq"));
    EXPECT_FALSE(fs::exists(dir / "x.qqq"));
}

TEST(ExportBmp, EightBitPictureKeepsItsPaletteAndIndexes) {
    auto t = MakeUncompressed("pal", 5, 3, PixelFormat::Bit8, 1, 21);
    const auto dir = TestFolder("bmp_8");
    for (int view : {ViewImage, ViewAlpha}) {
        SCOPED_TRACE(view);
        const fs::path file = dir / "pal.bmp";
        ExportBmp(*t, file, view);
        const auto f = ReadBytes(file);
        EXPECT_EQ(U16(f, 28), 8);          // bits per pixel
        // The offset counts 54 header bytes (a 14-byte file header and a 40-byte info header),
        // then 256 four-byte colour-table entries, 1024 bytes, so the pixels start at 1078.
        EXPECT_EQ(U32(f, 10), 54u + 1024u);  // pixels after the colour table
        // The expected bytes are the 15 indexes followed by 256 palette triples in red, green,
        // blue order, matching the palette's red-first layout. In the alpha view each triple
        // repeats the entry's alpha, so only the colour table changes and the indexes stay the
        // same.
        std::vector<std::uint8_t> expected = testing::PixelBytes(t->Picture);
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint8_t* e = &t->Palette[4 * i];
            if (view == ViewAlpha) expected.insert(expected.end(), {e[3], e[3], e[3]});
            else expected.insert(expected.end(), {e[0], e[1], e[2]});
        }
        const auto r = PillowCheck(file, expected, 5, 3, "P", "--file-mode P");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

TEST(ExportBmp, SixteenAndThirtyTwoBitPicturesInEachView) {
    const auto dir = TestFolder("bmp_views");
    for (const auto& t : EveryPictureFormat()) {
        // 8-bit pictures keep their palette and are covered by the previous test.
        if (t->Picture.Format() == PixelFormat::Bit8) continue;
        for (int view : {ViewImage, ViewAlpha, ViewMixed}) {
            SCOPED_TRACE(t->Name + " view " + std::to_string(view));
            const fs::path file = dir / "v.bmp";
            ExportBmp(*t, file, view);
            const auto f = ReadBytes(file);
            // A 32-bit picture is written as 24-bit BMP, and a 16-bit picture as 32-bit BMP.
            EXPECT_EQ(U16(f, 28), t->Picture.Format() == PixelFormat::Bit32 ? 24 : 32);
            // What we expect: the 32-bit picture, or in the alpha view its alpha as grey.
            Bitmap expected = PictureAs32Bit(*t);
            for (std::size_t i = 0; i < expected.DataSize(); i += 4) {
                std::uint8_t* p = expected.Data() + i;
                // Only the alpha view changes what is expected. The image and mixed views are held
                // to the 32-bit picture's colours, since only RGB is compared.
                if (view != ViewAlpha) continue;
                // Pixel i/4 keeps its 16-bit value in bytes i/2 and i/2+1, so byte i/2+1 is the
                // high byte. For both 16-bit pictures the grey is that byte's top nibble left in
                // place: 0xF123 gives 0xF0. A 32-bit picture uses its alpha byte instead.
                const std::uint8_t grey = t->Picture.Format() == PixelFormat::Bit16
                                              ? static_cast<std::uint8_t>(t->Picture.Data()[i / 2 + 1] & 0xF0)
                                              : p[3];
                p[0] = p[1] = p[2] = grey;
            }
            const auto r = PillowCheck(file, PillowBytes(expected, false), 5, 3, "RGB");
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
    }
}

TEST(ExportBmp, FirstPixelIsNotOverwritten) {
    auto t = MakeUncompressed("first", 2, 2, PixelFormat::Bit32, 0);
    // Bottom-left pixel, the first one in the file.
    std::uint8_t* p = t->Picture.ScanLine(1);
    p[0] = 1, p[1] = 2, p[2] = 3;
    const auto dir = TestFolder("bmp_first");
    ExportBmp(*t, dir / "first.bmp", ViewImage);
    const auto f = ReadBytes(dir / "first.bmp");
    // The 24-bit output has 2 * 3 = 6 bytes per row, padded to 8.
    ASSERT_EQ(f.size(), 54u + 2 * 8u);  // two rows of 6 bytes padded to 8
    EXPECT_EQ(f[54], 1);
    EXPECT_EQ(f[55], 2);
    EXPECT_EQ(f[56], 3);
}

EditorState StateWith(std::vector<std::unique_ptr<Ttxdimagepack>> textures) {
    EditorState state;
    testing::SetTextures(state, std::move(textures));
    return state;
}

TEST(ExportAll, WritesEveryTextureAndSkipsNamesThatAreNoFileNames) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("wall", 4, 4, PixelFormat::Bit32, 0, 1));
    list.push_back(MakeUncompressed("../up", 4, 4, PixelFormat::Bit32, 0, 2));
    list.push_back(MakeUncompressed("glass", 4, 2, PixelFormat::Bit8, 1, 3));
    list.push_back(MakeUncompressed("", 4, 4, PixelFormat::Bit32, 0, 4));
    const EditorState state = StateWith(std::move(list));
    const auto dir = TestFolder("export_all");
    ScriptedUiPort ui;
    // Only the folder of the path returned by the save dialog is used. The file name part does not
    // matter, as the "anything" name in ExtensionOfEachCommand also shows.
    ui.saveNames.push_back(dir / "just select folder where you want to extract");
    Exportalltexturestopngimages1Click(state, ui);

    EXPECT_TRUE(fs::exists(dir / "wall.png"));
    EXPECT_TRUE(fs::exists(dir / "glass.png"));
    // A name containing ".." must not write outside the chosen folder.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "up.png"));
    // Only "wall" and "glass" are written. The empty name and "../up" are both skipped, leaving
    // exactly two entries in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    // One message per skipped texture. The first is about "../up" because it comes before the
    // empty name in the list.
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_NE(ui.messages[0].find("../up"), std::string::npos);

    // A cancelled dialog writes nothing.
    ScriptedUiPort cancelled;
    // The folder is deleted first, so its absence afterwards shows the cancelled command did not
    // even create it. The port has no save name queued, which is how it stands for a cancelled
    // dialog.
    fs::remove_all(dir);
    Exportalltexturestotga1Click(state, cancelled);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(ExportAll, ASecondTextureOfTheSameNameIsReportedNotWrittenOverTheFirst) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("Wall", 4, 4, PixelFormat::Bit32, 0, 1));
    list.push_back(MakeUncompressed("glass", 2, 2, PixelFormat::Bit32, 0, 2));
    list.push_back(MakeUncompressed("wALL", 8, 8, PixelFormat::Bit32, 0, 3));
    const EditorState state = StateWith(std::move(list));
    const auto dir = TestFolder("export_clash");
    ScriptedUiPort ui;
    // Called directly with a folder and an extension, without a dialog. It returns how many files
    // were written. Names are matched without regard to case, so "wALL" clashes with the earlier
    // "Wall" and the first texture keeps the file.
    EXPECT_EQ(ExportAllTextures(state, ui, dir, ".tga"), 2);
    EXPECT_TRUE(fs::exists(dir / "Wall.tga"));
    EXPECT_TRUE(fs::exists(dir / "glass.tga"));
    EXPECT_FALSE(fs::exists(dir / "wALL.tga"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("\"wALL\" skipped: a texture before it has the same name"), std::string::npos)
        << ui.messages[0];
}

TEST(ExportAll, ExtensionOfEachCommand) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("one", 2, 2, PixelFormat::Bit32, 0));
    const EditorState state = StateWith(std::move(list));
    struct Case {
        bool (*command)(const EditorState&, UiPort&);
        const char* file;
    };
    const Case cases[] = {{Exportalltexturestotga1Click, "one.tga"},
                          {Exportalltexturestobmps1Click, "one.bmp"},
                          {Exportalltexturestopngimages1Click, "one.png"}};
    for (const Case& c : cases) {
        const auto dir = TestFolder("export_all_ext");
        ScriptedUiPort ui;
        ui.saveNames.push_back(dir / "anything");
        // Each command returns true when it has run with a folder chosen. The file it writes takes
        // the texture's name plus the command's extension.
        EXPECT_TRUE(c.command(state, ui));
        EXPECT_TRUE(fs::exists(dir / c.file)) << c.file;
    }
}

TEST(SingleExport, NamesAndExtensions) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("wall", 2, 2, PixelFormat::Bit32, 1));
    list.push_back(MakeUncompressed("road", 2, 2, PixelFormat::Bit32, 0));
    EditorState state = StateWith(std::move(list));
    // The proposed name is the plain name in the image view, gets "a" appended in the alpha view,
    // and "_A" in the mixed view.
    EXPECT_EQ(ExportProposedName(*state.Images[0], ViewImage), "wall");
    EXPECT_EQ(ExportProposedName(*state.Images[0], ViewAlpha), "walla");
    EXPECT_EQ(ExportProposedName(*state.Images[1], ViewMixed), "road_A");

    const auto dir = TestFolder("single_export");
    struct Case {
        void (*command)(const EditorState&, UiPort&, int);
        const char* chosen;
        const char* written;
    };
    // BMP1Click replaces any extension the user typed ("a.png" becomes "a.bmp"). TGA1Click adds
    // ".tga" only when there is no extension and keeps "d.png" as typed. PNG1Click adds ".png".
    const Case cases[] = {
        {BMP1Click, "a.png", "a.bmp"}, {BMP1Click, "b", "b.bmp"},   {TGA1Click, "c", "c.tga"},
        {TGA1Click, "d.png", "d.png"}, {PNG1Click, "e", "e.png"},
    };
    for (const Case& c : cases) {
        ScriptedUiPort ui;
        ui.saveNames.push_back(dir / c.chosen);
        c.command(state, ui, 0);
        EXPECT_TRUE(fs::exists(dir / c.written)) << c.written;
        // A successful export reports nothing to the user.
        EXPECT_TRUE(ui.messages.empty());
    }
    ScriptedUiPort ui;
    // The last argument picks a texture. With two textures, index 2 and index -1 are both out of
    // range.
    EXPECT_THROW(BMP1Click(state, ui, 2), RangeError);
    EXPECT_THROW(PNG1Click(state, ui, -1), RangeError);
}

// A dictionary file of the textures, saved by the editor itself.
fs::path SaveDictionary(std::vector<std::unique_ptr<Ttxdimagepack>> textures, const fs::path& file) {
    EditorState state = StateWith(std::move(textures));
    ScriptedUiPort ui;
    SaveTxd(state, ui, file);
    // Returns the path it was given, so a caller can save and use the file in one expression.
    return file;
}

TEST(ExtractJob, OneTgaPerTextureInAFolderNamedAfterTheDictionary) {
    const auto dir = TestFolder("extract");
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("wall", 6, 3, PixelFormat::Bit32, 1, 5));
    list.push_back(MakeUncompressed("glass", 4, 4, PixelFormat::Bit16, 1, 6));
    list.push_back(MakeUncompressed("pal", 3, 5, PixelFormat::Bit8, 0, 7));
    std::vector<Bitmap> expected;
    // The reference pixels are taken before std::move passes the textures to the editor state.
    for (const auto& t : list) expected.push_back(PictureAs32Bit(*t));
    const fs::path txd = SaveDictionary(std::move(list), dir / "cars.txd");

    ScriptedUiPort ui;
    // 0 means every texture was extracted. On failure the first message is printed to explain why.
    ASSERT_EQ(RunExtractJob(txd, ui), 0) << (ui.messages.empty() ? "" : ui.messages[0]);
    // The output folder is the dictionary's path without its extension: cars.txd gives cars.
    EXPECT_EQ(ExtractFolder(txd), dir / "cars");
    const char* names[] = {"wall", "glass", "pal"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const auto r = PillowCheck(dir / "cars" / (std::string(names[i]) + ".tga"), PillowBytes(expected[i], true),
                                   expected[i].Width(), expected[i].Height(), "RGBA");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

TEST(ExtractJob, FailuresGiveANonZeroExitAndTheOtherTexturesStillCome) {
    const auto dir = TestFolder("extract_fail");
    ScriptedUiPort ui;
    // A missing dictionary fails with exit code 1.
    EXPECT_EQ(RunExtractJob(dir / "missing.txd", ui), 1);
    testing::WriteBytes(dir / "image.png", {1, 2, 3});
    // A file that is not a dictionary also fails, and no output folder named after it is created.
    EXPECT_EQ(RunExtractJob(dir / "image.png", ui), 1);
    EXPECT_FALSE(fs::exists(dir / "image"));
    EXPECT_EQ(ui.messages.size(), 2u);

    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("a/b", 2, 2, PixelFormat::Bit32, 0));
    list.push_back(MakeUncompressed("ok", 2, 2, PixelFormat::Bit32, 0));
    const fs::path txd = SaveDictionary(std::move(list), dir / "mixed.txd");
    ScriptedUiPort ui2;
    // One bad name makes the exit code 1, but extraction goes on: "ok" is still written, and "a/b"
    // creates no subfolder.
    EXPECT_EQ(RunExtractJob(txd, ui2), 1);
    EXPECT_TRUE(fs::exists(dir / "mixed" / "ok.tga"));
    EXPECT_FALSE(fs::exists(dir / "mixed" / "a"));
    ASSERT_EQ(ui2.messages.size(), 1u);
    EXPECT_NE(ui2.messages[0].find("a/b"), std::string::npos);
}

TEST(ExtractJob, ASecondTextureOfTheSameNameIsReportedAndTheExitIsNonZero) {
    const auto dir = TestFolder("extract_clash");
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("road", 2, 2, PixelFormat::Bit32, 1, 1));
    list.push_back(MakeUncompressed("ROAD", 4, 4, PixelFormat::Bit32, 1, 2));
    list.push_back(MakeUncompressed("sign", 2, 2, PixelFormat::Bit32, 1, 3));
    const fs::path txd = SaveDictionary(std::move(list), dir / "town.txd");
    ScriptedUiPort ui;
    // "ROAD" matches "road" without regard to case, so it is skipped, reported, and the exit code
    // becomes 1.
    EXPECT_EQ(RunExtractJob(txd, ui), 1);
    EXPECT_TRUE(fs::exists(dir / "town" / "sign.tga"));
    EXPECT_FALSE(fs::exists(dir / "town" / "ROAD.tga"));
    // The file is the first texture's (2x2), not the second's.
    EXPECT_EQ(ReadBytes(dir / "town" / "road.tga").size(), 18u + 2u * 2u * 4u);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("ROAD"), std::string::npos);
}

// A smooth picture, the kind DXT keeps well.
std::unique_ptr<Ttxdimagepack> Gradient(const std::string& name, int w, int h) {
    // Blue ramps with x, green with y and red with x + y, each from 0 to 255. With w = 32, x = 16
    // gives 16 * 255 / 31 = 131. The divisions need w and h of at least 2. Alpha is kept at 255,
    // so DXT1's one-bit alpha never comes into play.
    auto t = MakeUncompressed(name, w, h, PixelFormat::Bit32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = t->Picture.ScanLine(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
            p[2] = static_cast<std::uint8_t>((x + y) * 255 / (w + h - 2));
            p[3] = 255;
        }
    return t;
}

// The picture through libsquish's DXT1 with iterative cluster fit and back, blue first again.
Bitmap Dxt1RoundTrip(const Bitmap& picture) {
    // libsquish expects red first, so bytes 0 and 2 of each pixel are swapped before compression
    // and swapped back after decompression.
    const int w = picture.Width(), h = picture.Height();
    std::vector<std::uint8_t> rgba(picture.Data(), picture.Data() + picture.DataSize());
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    // DXT1 uses 8 bytes per 4x4 block. A 32x16 picture has 8 * 4 = 32 blocks, so it needs 256
    // bytes.
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(squish::GetStorageRequirements(w, h, squish::kDxt1)));
    // Iterative cluster fit is libsquish's slowest and closest colour fitter. The exact check
    // below holds only if the compress job makes these same blocks.
    squish::CompressImage(rgba.data(), w, h, blocks.data(), squish::kDxt1 | squish::kColourIterativeClusterFit);
    Bitmap out(w, h, PixelFormat::Bit32);
    squish::DecompressImage(out.Data(), w, h, blocks.data(), squish::kDxt1);
    for (std::size_t i = 0; i < out.DataSize(); i += 4) std::swap(out.Data()[i], out.Data()[i + 2]);
    return out;
}

TEST(ExtractJob, CompressedDictionaryExtractsWithinTheDxtError) {
    const auto dir = TestFolder("extract_dxt");
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(Gradient("sky", 32, 16));
    list.push_back(Gradient("sand", 16, 16));
    std::vector<Bitmap> originals;
    // The uncompressed pictures are copied before the textures are moved into the saved
    // dictionary.
    for (const auto& t : list) originals.push_back(t->Picture);
    const fs::path in = SaveDictionary(std::move(list), dir / "a.txd");

    ScriptedUiPort ui;
    // Compresses a.txd into b.txd, then extracts b.txd into the folder "b".
    ASSERT_EQ(RunCompressJob(in, dir / "b.txd", ui), 0);
    ASSERT_EQ(RunExtractJob(dir / "b.txd", ui), 0);
    const char* names[] = {"sky", "sand"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const fs::path file = dir / "b" / (std::string(names[i]) + ".tga");
        // Exactly what libsquish makes of the picture, and so within DXT1's error of the original:
        // three channels ramping apart inside a 4x4 block are off by at most 40, 8 on average.
        auto r = PillowCheck(file, PillowBytes(Dxt1RoundTrip(originals[i]), true), originals[i].Width(),
                             originals[i].Height(), "RGBA");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // The second check holds the file to the original picture with a tolerance instead of
        // exactly: no channel may be off by more than 40, and the mean error must stay within 8.
        r = PillowCheck(file, PillowBytes(originals[i], true), originals[i].Width(), originals[i].Height(), "RGBA",
                        "--max-error 40 --mean-error 8");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

} // namespace
} // namespace txdv::editor
