// The DFF model reader: records, names, the lighting version rule, the atomic UV flip and models
// that lie about their sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "editor/core/dff_test_support.h"
#include "editor/core/model/dff_loader.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::DffFile;
using testing::DffGeometryPlan;
using testing::DffModelPlan;
using testing::MakeDff;
using testing::ModelWith;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::WriteBytes;

// memcpy reads the four bytes as a float in the host's byte order, without depending on the
// alignment of the offset.
float FloatAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    float f;
    std::memcpy(&f, b.data() + at, 4);
    return f;
}

// The header of the first chunk of a type in a model of the given stamp.
std::size_t ChunkAt(const std::vector<std::uint8_t>& bytes, std::uint32_t type, std::uint32_t stamp) {
    // Checks only 4-byte aligned offsets, looking for the type in the first word and the stamp in
    // the third, and returns the first match.
    for (std::size_t i = 0; i + 12 <= bytes.size(); i += 4)
        if (testing::U32(bytes, i) == type && testing::U32(bytes, i + 8) == stamp) return i;
    // After a failure the test goes on with offset 0, so any patch lands at the start of the file.
    ADD_FAILURE() << "no chunk of type " << type;
    return 0;
}

std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    // Writes the value in little-endian order into a copy of the bytes. For example, 0x12345678 at
    // offset 4 becomes 78 56 34 12 at bytes 4 to 7.
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Flips the model file twice: the first flip must change exactly the V of every pair (v becomes
// 1 - v) and nothing else, the second must give the first values back.
void ExpectFlipOfOnlyTheVs(const fs::path& model, const std::vector<std::uint8_t>& bytes,
                           const std::vector<std::size_t>& vOffsets) {
    WriteBytes(model, bytes);
    ScriptedUiPort ui;
    ASSERT_TRUE(FlipDffUVs(model, ui)) << (ui.messages.empty() ? "" : ui.messages[0]);
    // A successful flip shows exactly one message, and it begins with "Dff model UV flipped!\r".
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].rfind("Dff model UV flipped!\r", 0), 0u);

    const auto flipped = ReadBytes(model);
    ASSERT_EQ(flipped.size(), bytes.size());
    // Marks the four bytes of each V so that any other changed byte fails the test.
    std::vector<bool> isV(bytes.size());
    for (std::size_t at : vOffsets)
        for (std::size_t k = 0; k < 4; ++k) isV[at + k] = true;
    for (std::size_t i = 0; i < flipped.size(); ++i)
        if (!isV[i]) {
            ASSERT_EQ(flipped[i], bytes[i]) << "byte " << i << " is no V but changed";
        }
    // Exact equality: each flipped V must equal 1 - v as computed in single precision.
    for (std::size_t at : vOffsets) EXPECT_EQ(FloatAt(flipped, at), 1.0f - FloatAt(bytes, at)) << at;

    ASSERT_TRUE(FlipDffUVs(model, ui));
    const auto twice = ReadBytes(model);
    // Exact for these values; single-precision rounding may differ by one unit in general.
    for (std::size_t at : vOffsets) EXPECT_FLOAT_EQ(FloatAt(twice, at), FloatAt(bytes, at)) << at;
}

// The first geometry has three materials, including an empty name, and the builder's default
// coordinates. The second has four given coordinate pairs, including negative and greater-than-one
// Vs, and no prelighting.
DffModelPlan TwoGeometries(std::uint32_t version) {
    DffModelPlan plan;
    plan.version = version;
    plan.geometries.push_back({{{"Wall", "WallA"}, {"glass", ""}, {"", ""}}});
    DffGeometryPlan second{{{"wall", ""}, {"Tyre", "tyrea"}}};
    second.uvs = {{0.0f, 0.3f}, {0.1f, -1.5f}, {0.2f, 2.25f}, {0.3f, 0.5f}};
    second.prelit = false;
    plan.geometries.push_back(second);
    return plan;
}

TEST(RwLibraryVersion, DecodesNewAndOldStamps) {
    // Stamps with 0xFFFF in the low half and the bare old value 0x310 are both expected in the
    // five-hex-digit form that is compared with 0x34000 below.
    EXPECT_EQ(RwLibraryVersion(0x0401FFFF), 0x31001u);
    EXPECT_EQ(RwLibraryVersion(0x0800FFFF), 0x32000u);
    EXPECT_EQ(RwLibraryVersion(0x0C02FFFF), 0x33002u);
    EXPECT_EQ(RwLibraryVersion(0x1003FFFF), 0x34003u);
    EXPECT_EQ(RwLibraryVersion(0x1803FFFF), 0x36003u);
    EXPECT_EQ(RwLibraryVersion(0x310), 0x31000u);
}

// Each game's layout, with and without the 12 lighting bytes, reads into the same records.
class DffPerVersion : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(DffPerVersion, ReadsClumpFramesGeometriesMaterialsAndAtomics) {
    const DffModelPlan plan = TwoGeometries(GetParam());
    DffFile file = MakeDff(plan);
    MemoryStream stream(file.bytes);
    TDffLoader loader;
    loader.LoadFromStream(stream);
    ASSERT_EQ(loader.Clumps.size(), 1u);
    const TDffClump& clump = loader.Clumps[0];
    EXPECT_EQ(clump.AtomicCount, 2u);
    EXPECT_EQ(clump.FrameCount, 2u);
    ASSERT_EQ(clump.Frames.size(), 2u);
    EXPECT_EQ(clump.Frames[0].Name, "root");
    EXPECT_EQ(clump.Frames[1].Name, "body");
    // The root frame's parent index is all ones, meaning it has no parent.
    EXPECT_EQ(clump.Frames[0].ParentIndex, 0xFFFFFFFFu);
    EXPECT_EQ(clump.GeometryCount, 2u);
    ASSERT_EQ(clump.Geometries.size(), 2u);
    ASSERT_EQ(clump.Atomics.size(), 2u);
    EXPECT_EQ(clump.Atomics[1].GeometryIndex, 1u);

    for (std::size_t g = 0; g < 2; ++g) {
        const TDffGeometry& geometry = clump.Geometries[g];
        const auto& want = plan.geometries[g];
        ASSERT_EQ(geometry.UVs.size(), want.uvs.size()) << g;
        for (std::size_t i = 0; i < want.uvs.size(); ++i) {
            EXPECT_EQ(geometry.UVs[i].U, want.uvs[i].first) << g << " " << i;
            EXPECT_EQ(geometry.UVs[i].V, want.uvs[i].second) << g << " " << i;
        }
        // Twelve bytes of normal for each vertex, with one vertex per coordinate pair.
        EXPECT_EQ(geometry.Normals.size(), want.uvs.size() * 12);
        ASSERT_EQ(geometry.Materials.size(), want.materials.size());
        for (std::size_t m = 0; m < want.materials.size(); ++m) {
            EXPECT_EQ(geometry.Materials[m].TextureName, want.materials[m].texture);
            EXPECT_EQ(geometry.Materials[m].MaskName, want.materials[m].mask);
        }
        ASSERT_EQ(geometry.Splits.size(), want.materials.size());
        EXPECT_EQ(geometry.Splits.back().Indices, (std::vector<std::uint32_t>{0, 1, 2}));
    }
    // The lighting is read only where the library stores it.
    float ambient;
    std::memcpy(&ambient, clump.Geometries[0].Lighting.data(), 4);
    EXPECT_EQ(ambient, RwLibraryVersion(GetParam()) < 0x34000 ? 1.0f : 0.0f);
}

TEST_P(DffPerVersion, FlippingChangesOnlyTheVsAndTwiceRestoresThem) {
    // A folder per stamp, so the parameterised runs never share a file.
    const fs::path folder = TestFolder("dff_flip_" + std::to_string(GetParam()));
    const DffFile file = MakeDff(TwoGeometries(GetParam()));
    const fs::path model = folder / "car.dff";
    ExpectFlipOfOnlyTheVs(model, file.bytes, file.vOffsets);
    int leftovers = 0;
    // Counts every entry other than the model, so the flip must leave no temporary or backup file
    // behind.
    for (const auto& entry : fs::directory_iterator(folder)) leftovers += entry.path() != model;
    EXPECT_EQ(leftovers, 0);
}

INSTANTIATE_TEST_SUITE_P(Games, DffPerVersion,
                         ::testing::Values(testing::DffGTA3, 0x0800FFFFu, testing::DffVC33, testing::DffVC,
                                           testing::DffSA));

TEST(ReadDffTextureNames, LowerCaseOncePerNameInOrderWithoutMasksOrEmptyNames) {
    const fs::path folder = TestFolder("dff_names");
    struct Case {
        const char* what;
        DffModelPlan plan;
        std::vector<std::string> names;
    };
    DffModelPlan noClump;
    noClump.clump = false;
    // Names are lower-cased and kept once, in order of first use, without mask names. Each name is
    // trimmed of spaces and tabs, and a name made only of a control character is dropped. A model
    // without a clump gives no names.
    const Case cases[] = {
        {"two geometries", TwoGeometries(testing::DffSA), {"wall", "glass", "tyre"}},
        {"no geometry", DffModelPlan{}, {}},
        {"no clump", noClump, {}},
        {"trimmed names", ModelWith(testing::DffVC, {{" Sign01\t", ""}, {"\x01", ""}}), {"sign01"}},
    };
    for (const Case& c : cases) {
        WriteBytes(folder / "m.dff", MakeDff(c.plan).bytes);
        EXPECT_EQ(ReadDffTextureNames(folder / "m.dff"), c.names) << c.what;
    }
    // Padding after the clump, as models in archives have it, is no chunk.
    auto padded = MakeDff(TwoGeometries(testing::DffGTA3)).bytes;
    // 2055 zero bytes after the clump must not be read as further chunks.
    padded.resize(padded.size() + 2048 + 7, 0);
    WriteBytes(folder / "padded.dff", padded);
    EXPECT_EQ(ReadDffTextureNames(folder / "padded.dff").size(), 3u);
}

// Every set of texture coordinates is flipped, however the geometry's flags say it has them.
TEST(FlipDffUVs, EverySetOfTextureCoordinatesIsFlipped) {
    const fs::path folder = TestFolder("dff_sets");
    struct Case {
        const char* what;
        testing::DffUVFlags flags;
        int sets;
    };
    // The loader must count the coordinate sets from the geometry whatever flag is set, including
    // when no texture flag is set at all.
    const Case cases[] = {
        {"flag 0x04", testing::DffUVFlags::Textured, 1},
        {"flag 0x04 and two sets", testing::DffUVFlags::Textured, 2},
        {"flag 0x80 alone", testing::DffUVFlags::Textured2, 2},
        {"two sets counted, no flag", testing::DffUVFlags::CountOnly, 2},
        {"three sets counted, no flag", testing::DffUVFlags::CountOnly, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DffModelPlan plan = TwoGeometries(testing::DffSA);
        plan.geometries[1].uvFlags = c.flags;
        plan.geometries[1].uvSets = c.sets;
        const DffFile file = MakeDff(plan);
        MemoryStream stream(file.bytes);
        TDffLoader loader;
        loader.LoadFromStream(stream);
        const TDffGeometry& g = loader.Clumps[0].Geometries[1];
        EXPECT_EQ(g.TexCoordSets, c.sets);
        // Four pairs per set in the second geometry.
        ASSERT_EQ(g.UVs.size(), 4u * static_cast<std::size_t>(c.sets));
        // The last V grows by 0.5 for each extra set, so three sets end at 0.5 + 0.5 × 2 = 1.5.
        EXPECT_EQ(g.UVs.back().V, 0.5f + 0.5f * static_cast<float>(c.sets - 1));
        // Reading the right number of sets leaves the normals where they belong.
        EXPECT_EQ(g.Normals.size(), 4u * 12u); // what follows the sets is read in its place
        ExpectFlipOfOnlyTheVs(folder / "sets.dff", file.bytes, file.vOffsets);
    }
}

TEST(FlipDffUVs, AModelWithoutTextureCoordinatesIsNotReportedFlipped) {
    const fs::path folder = TestFolder("dff_no_uvs");
    DffModelPlan plan = TwoGeometries(testing::DffVC);
    for (auto& g : plan.geometries) {
        g.uvFlags = testing::DffUVFlags::CountOnly;
        g.uvSets = 0;
    }
    const auto bytes = MakeDff(plan).bytes;
    WriteBytes(folder / "bare.dff", bytes);
    ScriptedUiPort ui;
    // Without coordinates the flip reports failure, names the file, says that nothing was flipped,
    // and leaves the bytes as they were.
    EXPECT_FALSE(FlipDffUVs(folder / "bare.dff", ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("bare.dff"), std::string::npos) << ui.messages[0];
    EXPECT_NE(ui.messages[0].find("nothing was flipped"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(ReadBytes(folder / "bare.dff"), bytes);
}

TEST(FlipDffUVs, AReadOnlyModelIsNotFlippedButStillRead) {
    const fs::path folder = TestFolder("dff_read_only");
    const fs::path model = folder / "locked.dff";
    const auto bytes = MakeDff(TwoGeometries(testing::DffSA)).bytes;
    WriteBytes(model, bytes);
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(model, readOnly);
    ScriptedUiPort ui;
    // The file cannot be opened for writing, so it stays unchanged, keeps its permissions, and the
    // single message names it.
    EXPECT_FALSE(FlipDffUVs(model, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find(model.string()), std::string::npos) << ui.messages[0];
    EXPECT_NE(ui.messages[0].find("opened for writing"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(ReadBytes(model), bytes);
    EXPECT_EQ(fs::status(model).permissions(), readOnly);
    // Reading it for its names needs no writing.
    EXPECT_EQ(ReadDffTextureNames(model), (std::vector<std::string>{"wall", "glass", "tyre"}));
    // Gives the owner write access back so the test folder can be removed.
    fs::permissions(model, fs::perms::owner_all);
}

// Sizes that other readers let pass: a chunk running past its parent's end ends the parent, and
// what follows the clump is no part of the model.
TEST(TDffLoader, LooseChunkSizesAreReadAsOtherReadersReadThem) {
    const fs::path folder = TestFolder("dff_loose");
    const DffFile good = MakeDff(TwoGeometries(testing::DffSA));
    // Reads a chunk's size field, which sits 4 bytes after its header.
    const auto sizeOf = [&](std::size_t header) { return testing::U32(good.bytes, header + 4); };
    const std::size_t geometry = ChunkAt(good.bytes, DffChunkGeometry, testing::DffSA);
    const std::size_t materials = ChunkAt(good.bytes, DffChunkMaterialList, testing::DffSA);
    // A 12-byte header with a huge size, then 0xCD filler up to the next 2048-byte boundary. A
    // 1500-byte model, for example, would get 548 bytes of padding.
    std::vector<std::uint8_t> padding = {0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x03, 0x18};
    padding.resize(2048 - good.bytes.size() % 2048, 0xCD);
    auto padded = good.bytes;
    padded.insert(padded.end(), padding.begin(), padding.end());
    // The clump ends within its last atomic; padding follows.
    auto shortClump = Patched(padded, 4, sizeOf(0) - 30);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"geometry shorter than its extension", Patched(good.bytes, geometry + 4, sizeOf(geometry) - 20)},
        {"material list shorter than its last material", Patched(good.bytes, materials + 4, sizeOf(materials) - 8)},
        {"padding that is no chunk after the clump", padded},
        {"clump shorter than its atomics, then padding", shortClump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(folder / "loose.dff", c.bytes);
        EXPECT_EQ(ReadDffTextureNames(folder / "loose.dff"), (std::vector<std::string>{"wall", "glass", "tyre"}));
        MemoryStream stream(c.bytes);
        TDffLoader loader;
        loader.LoadFromStream(stream);
        ASSERT_EQ(loader.Clumps.size(), 1u);
        EXPECT_EQ(loader.Clumps[0].Geometries.size(), 2u);
        // Seven pairs in all over the two geometries, four of them from the second.
        EXPECT_EQ(loader.UVPairCount(), 7u);
        EXPECT_EQ(loader.Clumps[0].Geometries[1].Splits.size(), 2u);
        // The patches change only size fields or append bytes, so the good file's V offsets still
        // hold.
        ExpectFlipOfOnlyTheVs(folder / "loose.dff", c.bytes, good.vOffsets);
    }
}

TEST(TDffLoader, ModelsThatLieAboutSizesAreRefusedNamingTheFileAndAreNeverWritten) {
    const fs::path folder = TestFolder("dff_bad");
    const DffFile good = MakeDff(TwoGeometries(testing::DffSA));
    const auto at = [&](std::uint32_t type) { return ChunkAt(good.bytes, type, testing::DffSA); };
    const auto patched = [&](std::size_t offset, std::uint32_t value) { return Patched(good.bytes, offset, value); };
    // The geometry's struct chunk begins right after the 12-byte geometry header.
    const std::size_t geometryStruct = at(DffChunkGeometry) + 12;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    auto cut = good.bytes;
    cut.resize(cut.size() / 2);
    // Each of the 100 extension headers claims the size of all headers after it: 12 × 99 = 1188
    // for the first, 0 for the last.
    std::vector<std::uint8_t> deep;
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t size = static_cast<std::uint32_t>(12 * (99 - i));
        for (std::uint32_t w : {DffChunkExtension, size, testing::DffSA}) testing::DffWriter::U32(deep, w);
    }
    // Each case pairs the broken bytes with the text its message must contain.
    const Case cases[] = {
        {"clump larger than the file", patched(4, 0x7FFFFFF0), "left in the file"},
        {"file cut in half", cut, "left in the file"},
        {"vertex count far too large", patched(geometryStruct + 12 + 8, 0x40000000), "too short"},
        {"triangle count far too large", patched(geometryStruct + 12 + 4, 0xFFFFFFFF), "triangles"},
        {"frame count far too large", patched(at(DffChunkFrameList) + 24, 0x10000000), "frames"},
        {"split count far too large", patched(at(DffChunkBinMesh) + 16, 0xFFFFFFFF), "splits"},
        {"child larger than the file", patched(at(DffChunkMaterialList) + 16, 0x100000), "left in the file"},
        {"nested a hundred deep", deep, "nested"},
    };
    for (const Case& c : cases) {
        const fs::path model = folder / "bad.dff";
        WriteBytes(model, c.bytes);
        ScriptedUiPort ui;
        // Each model is refused with one message that names the file and the cause, the file is
        // never written, and reading its names throws DffFormatError.
        EXPECT_FALSE(FlipDffUVs(model, ui)) << c.what;
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        EXPECT_NE(ui.messages[0].find("bad.dff"), std::string::npos) << ui.messages[0];
        EXPECT_NE(ui.messages[0].find(c.says), std::string::npos) << c.what << ": " << ui.messages[0];
        EXPECT_EQ(ReadBytes(model), c.bytes) << c.what;
        EXPECT_THROW(ReadDffTextureNames(model), DffFormatError) << c.what;
    }
}

TEST(FlipDffUVs, AMissingModelDoesNothing) {
    ScriptedUiPort ui;
    // A model that does not exist gives false and shows no message at all.
    EXPECT_FALSE(FlipDffUVs(TestFolder("dff_missing") / "none.dff", ui));
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
} // namespace txdv::editor
